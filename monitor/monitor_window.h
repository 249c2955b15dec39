// What the customer sees: the tray icon with its menu, or, when the desktop
// has no tray after a while of looking, a small status window with the same
// commands. Both follow the agent's state file as it changes.
#pragma once

#include <QAction>
#include <QFileSystemWatcher>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

#include "monitor_controller.h"

class QLabel;
class QPushButton;

namespace zk::monitor {

// The four commands, in menu order, each wired to the controller, and the
// customer's "seen" of an identity renewal.
struct MonitorCommands {
  QAction* about;
  QAction* restart;
  QAction* stop;
  QAction* exit;
  QAction* seen;
};

// How often the monitor looks at the agent's state file besides watching it
// (a watch can miss a folder that did not exist yet).
inline constexpr std::chrono::milliseconds kStateFileCheckInterval{15000};

// Sets the tray icon's picture and tip for a state.
void ApplyState(QSystemTrayIcon& tray, TrayState state);

// The status window: the state's icon, title and what to do, and the menus
// "檔案" and "說明" with the same commands.
class StatusWindow final : public QWidget {
 public:
  explicit StatusWindow(const MonitorCommands& commands);
  void ShowState(TrayState state);

  QLabel* adviceLabel() { return advice_; }
  QLabel* englishLabel() { return english_; }
  QPushButton* seenButton() { return seen_; }

 private:
  QLabel* picture_;
  QLabel* text_;
  QLabel* advice_;
  QLabel* english_;
  QPushButton* seen_;
};

class MonitorWindow final : public QObject, public StateView {
 public:
  MonitorWindow(MonitorController& controller, std::chrono::seconds trayWait);
  ~MonitorWindow() override;

  // Shows the tray icon, or keeps looking for a tray, then the status window;
  // starts following the agent's state file.
  void Start();
  void ShowState(TrayState state) override;

  QMenu* trayMenu() { return &menu_; }
  QSystemTrayIcon* trayIcon() { return tray_.get(); }
  StatusWindow* statusWindow() { return status_.get(); }
  const QFileSystemWatcher& watcher() const { return watcher_; }

 private:
  void ShowAbout();
  void LookForTray();
  // Watches the state file, its folder and the application-data folder,
  // those that exist.
  void Watch();
  void StateFileMayHaveChanged();
  void ShowMessageFor(TrayState state);
  void Clicked(QSystemTrayIcon::ActivationReason reason);

  MonitorController& controller_;
  std::chrono::seconds trayWait_;
  std::chrono::steady_clock::time_point lookingSince_;
  MonitorCommands commands_{};
  QMenu menu_;
  QTimer trayLook_;
  QTimer stateCheck_;
  QFileSystemWatcher watcher_;
  std::optional<TrayState> shown_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<StatusWindow> status_;
};

}  // namespace zk::monitor
