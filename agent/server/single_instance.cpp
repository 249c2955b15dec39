/*
 * Ends the user's other copies one after another, blocking the caller meanwhile; a process list
 * that cannot be had counts as none ended.
 */
#include "server/single_instance.h"

#include <thread>

#include "platform/process_control.h"
#include "platform/processes.h"
#include "platform/spawn.h"

namespace zk {

int TerminateOtherInstances(const std::string& processName) {
  auto list = platform::ListOwnedProcesses();
  if (!list) return 0;
  int ended = 0;
  // The executable's file name: "ZynKolvarAgent.exe" on Windows.
  const std::string executable = processName + platform::kProgramSuffix;
  for (const auto& process :
       platform::SelectProcesses(*list, executable, {platform::RealUserId()}, platform::CurrentProcessId())) {
    // A copy that could not be ended is neither counted nor paused for; two ended ones add two
    // seconds.
    if (platform::EndProcess(process, kEndGrace) != platform::EndResult::Ended) continue;
    ++ended;
    std::this_thread::sleep_for(kPauseAfterEachEnded);
  }
  return ended;
}

}  // namespace zk
