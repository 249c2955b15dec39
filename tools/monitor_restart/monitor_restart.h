// ZynMonitorRestart's two steps: end this user's running tray monitors, then
// start the monitor again from the install folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zk::tools {

// The monitor's process and file name (on Windows with ".exe").
inline constexpr char kMonitorName[] = "ZYNKolvarMonitor";
inline constexpr std::chrono::milliseconds kPauseAfterEachMonitor{1500};

// Start results.
inline constexpr int kMonitorStarted = 0;
inline constexpr int kNoInstallFolder = 100;
inline constexpr int kMonitorMissing = 105;
inline constexpr int kMonitorEmpty = 106;
inline constexpr int kMonitorNotStarted = 107;

inline constexpr char16_t kRestartSucceeded[] = u"重啟Norvale晶片卡元件工作列快捷鍵成功";
inline constexpr char16_t kRestartFailed[] = u"重啟Norvale晶片卡元件工作列快捷鍵失敗";

// Ends every monitor of this user (SIGTERM, then SIGKILL after a grace;
// Windows: WM_CLOSE, then TerminateProcess),
// pausing after each. Returns how many were ended.
int EndRunningMonitors();

// Starts the monitor file of the install folder (its name compared without
// regard to case): kMonitorStarted or one of the failure codes.
int StartMonitor(const std::optional<std::filesystem::path>& installFolder);

}  // namespace zk::tools
