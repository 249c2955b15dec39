// ZynTerminateService 6|7: ends the agent (6) or its test build (7). Run
// through pkexec it ends those of the user who asked and one run by root;
// otherwise only its own user's (Windows: started elevated, its user's and
// the system accounts'). Processes are ended directly (Windows: WM_CLOSE,
// then TerminateProcess), never through a shell or taskkill. Exit code 0,
// or 1 when one could not be ended.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/elevation.h"
#include "platform/process_control.h"
#include "platform/processes.h"
#include "terminate_request.h"

int main(int argc, char** argv) {
  auto target = zk::tools::TargetOf(std::vector<std::string>(argv + 1, argv + argc));
  if (!target) return 0;
#ifdef _WIN32
  auto owners = zk::tools::OwnersToEndElevated(platform::RealUserId(), platform::RunningElevated());
#else
  auto owners = zk::tools::OwnersToEnd(platform::RealUserId(), platform::EffectiveUserId(), std::getenv("PKEXEC_UID"));
#endif
  auto list = platform::ListOwnedProcesses();
  if (!list) return 1;
  int failed = 0;
  for (const auto& process : platform::SelectProcesses(*list, *target, owners, platform::CurrentProcessId())) {
    auto result = platform::EndProcess(process, std::chrono::milliseconds(1500));
    if (result == platform::EndResult::Refused || result == platform::EndResult::Failed) ++failed;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return failed == 0 ? 0 : 1;
}
