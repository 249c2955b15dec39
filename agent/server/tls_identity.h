// The user's own TLS identity, used when the settings name no TLS files:
// <appdata>/ZynKolvar/identity/ with ca.pem (a CA constrained to 127.0.0.1
// and localhost, its key discarded), agent-cert.pem and agent-key.pem.
// ZynKolvarDeploy, beside the agent, keeps it (made when missing, replaced
// when damaged or near expiry) and makes the user's browsers trust its CA;
// the agent starts it directly, without a shell.
#pragma once

#include <filesystem>
#include <string>

namespace zk {

struct TlsIdentity {
  std::filesystem::path folder;
  std::filesystem::path ca, certificate, key;
  std::string caFingerprint;  // SHA-256 of ca.pem, as the kit printed it
  bool renewed = false;       // the CA was made or replaced just now
};

inline constexpr char kDeployProgram[] = "ZynKolvarDeploy";

// The identity's folder under the application-data folder.
std::filesystem::path TlsIdentityFolder(const std::filesystem::path& appData);

// Runs `ZynKolvarDeploy identity FOLDER` from programFolder. False with a
// message when no sound identity could be had.
bool EnsureTlsIdentity(const std::filesystem::path& appData, const std::filesystem::path& programFolder,
                       TlsIdentity& out, std::string& error);

// Runs `ZynKolvarDeploy trust --ca CA --fingerprint SHA256` from
// programFolder (the fingerprint `identity` printed, so that only the CA
// judged then is trusted) and passes what it says on to stderr. A failure is reported, not fatal: the agent serves
// on and the browsers may ask the customer about the certificate.
void TrustTlsIdentity(const std::filesystem::path& programFolder, const TlsIdentity& identity);

}  // namespace zk
