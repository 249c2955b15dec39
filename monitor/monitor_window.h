// What the customer sees: the tray icon with its menu, or, when the desktop
// has no tray after a while of looking, a small status window with the same
// commands.
#pragma once

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>

#include "monitor_controller.h"

class QLabel;

namespace zk::monitor {

// The four commands, in menu order, each wired to the controller.
struct MonitorCommands {
  QAction* about;
  QAction* restart;
  QAction* stop;
  QAction* exit;
};

// The status window: the state's icon and text, and the menus "檔案" and
// "說明" with the same commands.
class StatusWindow final : public QWidget {
 public:
  explicit StatusWindow(const MonitorCommands& commands);
  void ShowRunState(int runState);

 private:
  QLabel* picture_;
  QLabel* text_;
};

class MonitorWindow final : public QObject, public StateView {
 public:
  MonitorWindow(MonitorController& controller, std::chrono::seconds trayWait);
  ~MonitorWindow() override;

  // Shows the tray icon, or keeps looking for a tray, then the status window.
  void Start();
  void ShowRunState(int runState) override;

  QMenu* trayMenu() { return &menu_; }
  QSystemTrayIcon* trayIcon() { return tray_.get(); }
  StatusWindow* statusWindow() { return status_.get(); }

 private:
  void ShowAbout();
  void LookForTray();

  MonitorController& controller_;
  std::chrono::seconds trayWait_;
  std::chrono::steady_clock::time_point lookingSince_;
  MonitorCommands commands_{};
  QMenu menu_;
  QTimer trayLook_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<StatusWindow> status_;
};

}  // namespace zk::monitor
