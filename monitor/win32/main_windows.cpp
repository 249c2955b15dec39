// ZynKolvarMonitor.exe: shows in the notification area whether the agent
// runs (or what keeps it from serving), and restarts or stops it from the
// icon's menu.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent_control.h"
#include "agent_state_file.h"
#include "base/text.h"
#include "monitor_controller.h"
#include "monitor_options.h"
#include "run_state_file.h"
#include "tray_window.h"
#include "win32_message_boxes.h"

namespace {

std::vector<std::string> Arguments() {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!list) return out;
  for (int i = 1; i < count; ++i)
    out.push_back(zk::Utf16ToUtf8(reinterpret_cast<const char16_t*>(static_cast<const wchar_t*>(list[i]))));
  LocalFree(list);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The shell's verbs (the elevated terminate tool) want COM on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  zk::monitor::MonitorOptions options;
  std::string error;
  if (!zk::monitor::ParseMonitorOptions(Arguments(), options, error)) {
    std::fprintf(stderr, "ZynKolvarMonitor: %s\n", error.c_str());
    return 2;
  }

  zk::monitor::Win32MessageBoxes boxes;
  zk::SetMessageBoxes(&boxes);
  auto& system = zk::monitor::RealSystem();
  zk::monitor::RunStateFile file(options.appDataFolder);
  zk::monitor::AgentControl agent(system, options.installFolder, options.agentArguments);
  zk::monitor::AgentStateFile agentState(options.appDataFolder);
  zk::monitor::MonitorController controller(agent, file, agentState, system, zk::CurrentMessageBoxes());
  controller.Startup();

  int code = 0;
  {
    zk::monitor::TrayWindow window(instance, controller);
    if (window.Create()) code = window.Run();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return code;
}
