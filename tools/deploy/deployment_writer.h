// Writes what the kit makes, each into a folder of the running user that it
// creates (mode 0700) or finds private, through the opened folder:
//   init DIR           a complete deployment: agent.conf, tls/ and bank/
//   bank-settings FILE the bank's settings (bank.conf) and, for keys made
//                      here, the bank server's side of them
//   identity DIR       one user's TLS identity (ca.pem, agent-cert.pem,
//                      agent-key.pem), kept while it is sound
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "bank_settings.h"

namespace deploy {

struct DeploymentOptions {
  std::filesystem::path dir;
  BankInputs bank;
};

// caFingerprint: the SHA-256 fingerprint of DIR/tls/ca.pem. False with a
// message naming what failed.
bool WriteDeployment(const DeploymentOptions& options, std::string& caFingerprint, std::string& error);

struct BankSettingsOptions {
  std::filesystem::path file;
  std::optional<std::filesystem::path> serverKeysDir;  // needed when a key is made here
  BankInputs bank;
};

bool WriteBankSettingsFile(const BankSettingsOptions& options, std::string& error);

inline constexpr long kRenewWithinDays = 30;

enum class IdentityOutcome { Created, Renewed, Current };

// Keeps a sound identity in dir, or makes a new one valid for `days` when
// it is missing, damaged or expires within kRenewWithinDays. `why` says why
// an identity was replaced.
bool EnsureIdentity(const std::filesystem::path& dir, long days, IdentityOutcome& outcome, std::string& caFingerprint,
                    std::string& why, std::string& error);

}  // namespace deploy
