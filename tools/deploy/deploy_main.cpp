// ZynKolvarDeploy COMMAND ...: the deployment kit of ZynKolvarAgent.
//   init DIR            a complete deployment (agent.conf, tls/, bank/)
//   bank-settings FILE  the bank's settings for its package (bank.conf)
//   identity DIR        a user's TLS identity, made or renewed when needed
//   trust --ca FILE     the user's browsers trust that CA
#include <cstdio>
#include <cstring>
#include <string>

#include "deploy_commands.h"

namespace {

// Until browser trust is built: nothing to do, and nothing fails.
int RunTrust(const deploy::Arguments&) {
  std::printf("trust: not built yet\n");
  return 0;
}

struct Command {
  const char* name;
  int (*run)(const deploy::Arguments&);
};

constexpr Command kCommands[] = {
    {"init", deploy::RunInit},
    {"bank-settings", deploy::RunBankSettings},
    {"identity", deploy::RunIdentity},
    {"trust", RunTrust},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    for (const Command& command : kCommands)
      if (std::strcmp(argv[1], command.name) == 0) return command.run(deploy::Arguments(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "usage: ZynKolvarDeploy init|bank-settings|identity|trust ...\n");
  return 2;
}
