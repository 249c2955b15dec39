// The commands that put the agent's CA into every browser trust store of
// this user and take it out again:
//   trust --ca FILE [--fingerprint SHA256]
//                      add FILE's CA (nickname kCaNicknamePrefix + the first
//                      16 hex digits of its SHA-256), delete every other CA
//                      of ours; cheap when nothing changed (trust-state
//                      beside FILE). Only a CA of ours that passes the
//                      identity's own test (and has that fingerprint when
//                      one is given), read once from a folder of the user's
//                      own; certutil gets a copy of what was checked.
//   untrust            delete every CA of ours
//   remove-user        untrust, then delete the user's identity folder and
//                      the agent's state file
// Each prints one line per store and a summary ending in
// "restart browsers: yes|no" (yes when a store that changed is read by a
// browser that is running). Exit code 0 when every store found is in step,
// 1 when one could not be changed or the CA could not be read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace deploy {

inline constexpr char kCaNicknamePrefix[] = "ZynKolvar local agent CA";

// The command line of ZynKolvarDeploy when argv[1] names one of these
// commands: its exit code (2 for a malformed one); nothing for another
// command.
std::optional<int> RunBrowserTrustCommand(const std::vector<std::string>& args);

// fingerprint: the SHA-256 the CA must have (hex, colons allowed), as
// `identity` printed it.
int TrustCa(const std::filesystem::path& caFile, const std::optional<std::string>& fingerprint);

// appData: the application-data folder (default $XDG_CONFIG_HOME, else
// ~/.config), whose ZynKolvar/identity holds the CA and its trust-state.
int Untrust(const std::optional<std::filesystem::path>& appData);
int RemoveUser(const std::optional<std::filesystem::path>& appData);

}  // namespace deploy
