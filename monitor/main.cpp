// ZynKolvarMonitor: shows in the tray whether the agent runs (or what keeps
// it from serving), and restarts or stops it from the icon's menu.
#include <QApplication>
#include <QStringList>
#include <cstdio>

#include "agent_control.h"
#include "agent_state_file.h"
#include "monitor_controller.h"
#include "monitor_icons.h"
#include "monitor_options.h"
#include "monitor_window.h"
#include "qt_message_boxes.h"
#include "run_state_file.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The monitor lives in the tray; with Qt's default, closing its last window, such as a dialog,
  // could end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("ZynKolvarMonitor");
  QApplication::setWindowIcon(zk::monitor::SmallQIcon());

  std::vector<std::string> args;
  // Read back from Qt rather than argv, so options QApplication consumed itself are gone; mid(1)
  // drops the program name.
  for (const QString& a : QApplication::arguments().mid(1)) args.push_back(a.toStdString());
  zk::monitor::MonitorOptions options;
  std::string error;
  if (!zk::monitor::ParseMonitorOptions(args, options, error)) {
    std::fprintf(stderr, "ZynKolvarMonitor: %s\n", error.c_str());
    return 2;
  }

  zk::monitor::QtMessageBoxes boxes;
  zk::SetMessageBoxes(&boxes);
  auto& system = zk::monitor::RealSystem();
  zk::monitor::RunStateFile file(options.appDataFolder);
  zk::monitor::AgentControl agent(system, options.installFolder, options.agentArguments);
  zk::monitor::AgentStateFile agentState(options.appDataFolder);
  // The controller keeps references to these objects, so they are declared before it and outlive
  // it.
  zk::monitor::MonitorController controller(agent, file, agentState, system, zk::CurrentMessageBoxes());
  // Runs before the window is built, so the first tray state is already derived when the window
  // gets the controller.
  controller.Startup();

  zk::monitor::MonitorWindow window(controller, options.trayWait);
  window.Start();
  return QApplication::exec();
}
