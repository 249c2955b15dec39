#include "deploy_commands.h"

#include <cstdio>
#include <cstdlib>

#include "deployment_writer.h"
#include "local_ca.h"
#include "platform/path_text.h"

namespace deploy {
namespace {

// The usage text in RunIdentity repeats this limit as 3650.
constexpr long kMaxIdentityDays = 3650;

// Returns the code it is given, so callers can report and leave in one statement.
int Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "ZynKolvarDeploy: %s\n", message.c_str());
  return code;
}

// Reads "--name VALUE" pairs from args[first..]; false (a usage error) on
// anything else. `take` returns false for a name it does not know.
template <typename Take>
bool Options(const Arguments& args, size_t first, Take take) {
  // The callers pass first = 1. If the path is forgotten, as in "--days 30", then "--days" is
  // taken for the path and "30" has no partner, which ends in the usage error.
  for (size_t i = first; i < args.size(); i += 2)
    if (i + 1 >= args.size() || !take(args[i], args[i + 1])) return false;
  return true;
}

// Only stores the text: the suffix and issuer are checked later by BankInputsProblem, and key
// files are not opened here. A repeated option replaces the earlier value.
bool TakeBankInput(BankInputs& bank, const std::string& name, const std::string& value) {
  if (name == "--origin-suffix")
    bank.originSuffix = value;
  else if (name == "--home-issuer")
    bank.homeIssuer = value;
  else if (name == "--agent-key")
    bank.agentKey = value;
  else if (name == "--server-encryption-key")
    bank.serverEncryptionKey = value;
  else if (name == "--server-verification-key")
    bank.serverVerificationKey = value;
  else
    return false;
  return true;
}

}  // namespace

int RunInit(const Arguments& args) {
  DeploymentOptions options;
  if (args.empty() || !Options(args, 1, [&](const std::string& name, const std::string& value) {
        return (name == "--origin-suffix" || name == "--home-issuer") && TakeBankInput(options.bank, name, value);
      }))
    return Fail("usage: ZynKolvarDeploy init DIR [--origin-suffix S] [--home-issuer CODE]", 2);
  options.dir = platform::PathFromUtf8(args[0]);
  if (std::string problem = BankInputsProblem(options.bank); !problem.empty()) return Fail(problem, 2);
  std::string fingerprint, error;
  if (!WriteDeployment(options, fingerprint, error)) return Fail(error);
  auto ca = options.dir / "tls" / "ca.pem";
  std::printf("deployment written to %s\n  trust this CA in the browser: %s\n  its SHA-256 fingerprint: %s\n",
              platform::PathText(options.dir).c_str(), platform::PathText(ca).c_str(), fingerprint.c_str());
  return 0;
}

int RunBankSettings(const Arguments& args) {
  BankSettingsOptions options;
  if (args.empty() || !Options(args, 1, [&](const std::string& name, const std::string& value) {
        if (name != "--bank-keys") return TakeBankInput(options.bank, name, value);
        options.serverKeysDir = platform::PathFromUtf8(value);
        return true;
      }))
    return Fail(
        "usage: ZynKolvarDeploy bank-settings FILE [--origin-suffix S] [--home-issuer CODE] [--agent-key PEM] "
        "[--server-encryption-key PEM] [--server-verification-key PEM] [--bank-keys DIR]",
        2);
  options.file = platform::PathFromUtf8(args[0]);
  if (std::string problem = BankInputsProblem(options.bank); !problem.empty()) return Fail(problem, 2);
  std::string error;
  if (!WriteBankSettingsFile(options, error)) return Fail(error);
  std::printf("bank settings written to %s\n", platform::PathText(options.file).c_str());
  if (options.serverKeysDir)
    std::printf("  the bank server's keys: %s\n", platform::PathText(*options.serverKeysDir).c_str());
  return 0;
}

int RunIdentity(const Arguments& args) {
  long days = kDefaultIdentityDays;
  if (args.empty() || !Options(args, 1, [&](const std::string& name, const std::string& value) {
        char* end = nullptr;
        days = std::strtol(value.c_str(), &end, 10);
        return name == "--days" && !value.empty() && *end == '\0' && days >= 1 && days <= kMaxIdentityDays;
      }))
    return Fail("usage: ZynKolvarDeploy identity DIR [--days N] (N from 1 to 3650)", 2);
  IdentityOutcome outcome{};
  std::string fingerprint, why, error;
  if (!EnsureIdentity(platform::PathFromUtf8(args[0]), days, outcome, fingerprint, why, error)) return Fail(error);
  if (outcome == IdentityOutcome::Renewed) Fail("replaced the identity in " + args[0] + ": " + why, 0);
  if (outcome != IdentityOutcome::Current && days <= kRenewWithinDays)
    Fail("an identity valid for " + std::to_string(days) + " days is within the renewal margin of " +
             std::to_string(kRenewWithinDays) + " days: the next identity run (every agent start) replaces it",
         0);
  const char* word = outcome == IdentityOutcome::Created   ? "created"
                     : outcome == IdentityOutcome::Renewed ? "renewed"
                                                           : "current";
  std::printf("%s %s\n", word, fingerprint.c_str());
  return 0;
}

}  // namespace deploy
