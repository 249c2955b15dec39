// ZynMonitorRestart.exe: ends the running tray monitor and starts it again
// from the install folder, then tells the customer whether the start
// worked. Exit code 0 after the success box, 1 after the failure box.
#include "monitor_restart.h"
#include "platform/folders.h"
#include "win32_message_boxes.h"

int main() {
  zk::tools::EndRunningMonitors();
  int started = zk::tools::StartMonitor(platform::InstallFolder());
  zk::monitor::Win32MessageBoxes boxes;
  bool ok = started == zk::tools::kMonitorStarted;
  boxes.ShowMessage(ok ? zk::tools::kRestartSucceeded : zk::tools::kRestartFailed);
  return ok ? 0 : 1;
}
