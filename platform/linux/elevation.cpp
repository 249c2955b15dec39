#include "platform/elevation.h"

#include <unistd.h>

#include "platform/spawn.h"

namespace platform {
namespace {

constexpr char kPkexec[] = "/usr/bin/pkexec";

}  // namespace

int RunElevated(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit) {
  // pkexec runs the absolute path it is given (polkit's action names that
  // path); never without one, or it would start a shell.
  if (!program.is_absolute()) return -1;
  std::vector<std::string> args{program.string()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  return RunAndWait(kPkexec, args, limit);
}

bool RunningElevated() { return geteuid() == 0; }

}  // namespace platform
