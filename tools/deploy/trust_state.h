// What `trust` found in step at its last run, so that a run at every agent
// start spawns certutil only for a store that changed since: one line per
// store, "FINGERPRINT DB_IDENTITY FOLDER", the CA fingerprint the store held
// and the identity of its cert9.db (platform/file_identity.h) right after.
// Any change to the database (a browser's own write, a new profile at the
// same path, another run of certutil) gives it another identity.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace deploy {

struct StoreRecord {
  std::string fingerprint;
  std::string dbIdentity;
};

using TrustState = std::map<std::filesystem::path, StoreRecord>;

// Unreadable or malformed lines are left out (those stores are checked again).
TrustState ReadTrustState(const std::filesystem::path& file);
// Replaces the file in one step (written beside it, then renamed), private
// to the user. False with a message on failure.
bool WriteTrustState(const std::filesystem::path& file, const TrustState& state, std::string& error);

}  // namespace deploy
