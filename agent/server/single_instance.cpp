#include "server/single_instance.h"

#include <thread>

#include "platform/processes.h"

namespace zk {

int TerminateOtherInstances(const std::string& processName) {
  int self = platform::CurrentProcessId();
  int ended = 0;
  for (const auto& process : platform::ListProcesses()) {
    if (process.pid == self || !platform::SameProcessName(process.name, processName)) continue;
    if (!platform::CanTerminate(process.pid) || !platform::TerminateProcess(process.pid)) continue;
    platform::WaitForProcessExit(process.pid);
    ++ended;
    std::this_thread::sleep_for(kPauseAfterEachEnded);
  }
  return ended;
}

}  // namespace zk
