// ZynKolvarDeploy COMMAND ...: the deployment kit of ZynKolvarAgent.
//   init DIR            a complete deployment (agent.conf, tls/, bank/)
//   bank-settings FILE  the bank's settings for its package (bank.conf)
//   identity DIR        a user's TLS identity, made or renewed when needed
//   trust --ca FILE     the user's browsers trust that CA (untrust, remove-user: see browser_trust.h)
#include <cstdio>
#include <cstring>
#include <string>

#include "browser_trust.h"
#include "deploy_commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const deploy::Arguments&);
};

constexpr Command kCommands[] = {
    {"init", deploy::RunInit},
    {"bank-settings", deploy::RunBankSettings},
    {"identity", deploy::RunIdentity},
};

}  // namespace

int main(int argc, char** argv) {
  if (auto trust = deploy::RunBrowserTrustCommand(argc, argv)) return *trust;  // trust, untrust, remove-user
  if (argc >= 2) {
    for (const Command& command : kCommands)
      if (std::strcmp(argv[1], command.name) == 0) return command.run(deploy::Arguments(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "usage: ZynKolvarDeploy init|bank-settings|identity|trust|untrust|remove-user ...\n");
  return 2;
}
