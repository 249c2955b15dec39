/*
 * Gets the TLS identity, and trust for its CA, by running the deploy program as a child process
 * and relaying what it writes to standard error. EnsureTlsIdentity judges the run by its exit code
 * and the first word it printed, then fills the TlsIdentity. TrustTlsIdentity hands the CA path
 * and fingerprint from that struct to a second run, so it belongs after a successful
 * EnsureTlsIdentity. Nothing is kept between calls.
 */
#include "server/tls_identity.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "platform/path_text.h"
#include "platform/spawn.h"

namespace zk {
namespace {

using std::chrono::seconds;
constexpr seconds kIdentityTimeLimit{60};  // two RSA keys and three files
constexpr seconds kTrustTimeLimit{120};    // certutil over every browser profile

// The time-out value is compared before the sign, so a run that timed out is never reported as one
// that could not be started. An exit code of 3 gives "ended with 3".
std::string RunFailure(int code) {
  if (code == platform::kRunTimedOut) return "did not finish in time";
  if (code < 0) return "could not be started";
  return "ended with " + std::to_string(code);
}

// Passes what the kit wrote on to the agent's standard error, line by line.
void PassOn(const std::string& text) {
  // A last line without a line feed is still passed on; empty lines are dropped.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) std::fprintf(stderr, "ZynKolvarAgent: %s\n", line.c_str());
}

}  // namespace

std::filesystem::path TlsIdentityFolder(const std::filesystem::path& appData) {
  return appData / "ZynKolvar" / "identity";
}

bool EnsureTlsIdentity(const std::filesystem::path& appData, const std::filesystem::path& programFolder,
                       TlsIdentity& out, std::string& error) {
  // A reused struct must not keep an earlier fingerprint. On failure the paths are filled in, but
  // caFingerprint stays empty and renewed stays false.
  out = {};
  out.folder = TlsIdentityFolder(appData);
  out.ca = out.folder / "ca.pem";
  out.certificate = out.folder / "agent-cert.pem";
  out.key = out.folder / "agent-key.pem";
  auto deploy = programFolder / (std::string(kDeployProgram) + platform::kProgramSuffix);
  platform::CapturedRun run = platform::RunCaptured(deploy, {"identity", out.folder.string()}, kIdentityTimeLimit);
  PassOn(run.err);  // why an identity was renewed, or why none could be made
  const int code = run.exitCode;
  const std::string& said = run.out;
  // One line: created|renewed|current and the CA's SHA-256 fingerprint.
  std::istringstream line(said);
  std::string outcome, fingerprint;
  line >> outcome >> fingerprint;
  // Exit code and word must both be good: a run that ends with 0 but prints nothing, or another
  // word, fails too, and its output is quoted in the message.
  if (code != 0 || (outcome != "created" && outcome != "renewed" && outcome != "current")) {
    error = "no TLS identity in " + out.folder.string() + ": " + deploy.string() + " identity " +
            (code != 0 ? RunFailure(code) : "answered \"" + said + "\"");
    return false;
  }
  out.caFingerprint = fingerprint;
  out.renewed = outcome != "current";
  if (out.renewed)
    std::fprintf(stderr, "ZynKolvarAgent: TLS identity %s in %s (CA SHA-256 %s)\n", outcome.c_str(),
                 platform::PathText(out.folder).c_str(), fingerprint.c_str());
  return true;
}

void TrustTlsIdentity(const std::filesystem::path& programFolder, const TlsIdentity& identity) {
  auto deploy = programFolder / (std::string(kDeployProgram) + platform::kProgramSuffix);
  platform::CapturedRun run = platform::RunCaptured(
      deploy, {"trust", "--ca", identity.ca.string(), "--fingerprint", identity.caFingerprint}, kTrustTimeLimit);
  // Standard output is not parsed here, unlike that of the identity run, so both streams go to the
  // log.
  PassOn(run.out);
  PassOn(run.err);
  const int code = run.exitCode;
  if (code != 0)
    std::fprintf(stderr, "ZynKolvarAgent: the browsers may not trust %s: %s trust %s\n",
                 platform::PathText(identity.ca).c_str(), platform::PathText(deploy).c_str(), RunFailure(code).c_str());
}

}  // namespace zk
