// ZynKolvarDeploy COMMAND ...: the deployment kit of ZynKolvarAgent.
//   init DIR            a complete deployment (agent.conf, tls/, bank/)
//   bank-settings FILE  the bank's settings for its package (bank.conf)
//   identity DIR        a user's TLS identity, made or renewed when needed
//   trust --ca FILE     the user's browsers trust that CA (untrust, remove-user: see browser_trust.h)
#include <cstdio>
#include <string>

#include "browser_trust.h"
#include "deploy_commands.h"
#include "platform/program_arguments.h"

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
  // UTF-8 texts on every system (on Windows read from the UTF-16 command
  // line, so a folder named outside the ANSI code page survives).
  const deploy::Arguments args = platform::ProgramArguments(argc, argv);
  if (auto trust = deploy::RunBrowserTrustCommand(args)) return *trust;  // trust, untrust, remove-user
  if (!args.empty()) {
    for (const Command& command : kCommands)
      if (args[0] == command.name) return command.run(deploy::Arguments(args.begin() + 1, args.end()));
  }
  std::fprintf(stderr, "usage: ZynKolvarDeploy init|bank-settings|identity|trust|untrust|remove-user ...\n");
  return 2;
}
