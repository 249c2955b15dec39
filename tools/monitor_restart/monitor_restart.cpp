#include "monitor_restart.h"

#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/process_control.h"
#include "platform/processes.h"
#include "platform/spawn.h"

namespace zk::tools {

int EndRunningMonitors() {
  auto list = platform::ListOwnedProcesses();
  if (!list) return 0;
  int ended = 0;
  auto monitors = platform::SelectProcesses(*list, std::string(kMonitorName) + platform::kProgramSuffix,
                                            {platform::RealUserId()}, platform::CurrentProcessId());
  for (const auto& monitor : monitors) {
    auto result = platform::EndProcess(monitor, std::chrono::milliseconds(1000));
    if (result == platform::EndResult::Gone) continue;
    if (result == platform::EndResult::Ended) ++ended;
    std::this_thread::sleep_for(kPauseAfterEachMonitor);
  }
  return ended;
}

int StartMonitor(const std::optional<std::filesystem::path>& installFolder) {
  if (!installFolder) return kNoInstallFolder;
  auto file = platform::FindFileNoCase(*installFolder, std::string(kMonitorName) + platform::kProgramSuffix);
  if (!file) return kMonitorMissing;
  std::error_code ec;
  if (std::filesystem::file_size(*file, ec) == 0 || ec) return kMonitorEmpty;
  return platform::StartDetached(*file, {}) < 0 ? kMonitorNotStarted : kMonitorStarted;
}

}  // namespace zk::tools
