// The bank's part of a deployment, identical on every desktop: origin
// suffix, home issuer, the blob key with the three stored RSA key blobs, the
// local key table, the display key and the initial values. Written as the
// agent reads it (bank.conf, or the body of an agent.conf).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace deploy {

struct BankInputs {
  std::string originSuffix = ".zyn-demo.localhost";
  std::string homeIssuer = "99800000";  // the demo card's issuer bank
  // The bank's own keys (PEM, 1024-bit RSA); each one not given is made here.
  std::optional<std::filesystem::path> agentKey;               // the agent's private key
  std::optional<std::filesystem::path> serverEncryptionKey;    // the bank server's encryption public key
  std::optional<std::filesystem::path> serverVerificationKey;  // its signature-verification public key
};

// The bank server's side of the keys made here (empty when the bank gave
// its own): what it needs to speak the session-key protocol with the agent.
struct BankServerKeys {
  std::string agentPublicPem;
  std::string serverEncryptionPrivatePem;
  std::string serverSigningPrivatePem;
  bool Any() const { return !agentPublicPem.empty() || !serverEncryptionPrivatePem.empty(); }
};

// Why the inputs cannot be used (origin suffix, issuer), or an empty text.
std::string BankInputsProblem(const BankInputs& inputs);

// The settings lines (no TLS lines; the caller adds its own header). False
// with a message naming what failed. The text holds the blob key: the
// caller wipes it.
bool MakeBankSettings(const BankInputs& inputs, std::string& settingsText, BankServerKeys& serverKeys,
                      std::string& error);

}  // namespace deploy
