// The Win32 front end of the monitor: a hidden window of class
// "ZYNKOLVARMONITOR" that owns the notification-area icon, builds the
// icon's menu on each right click and runs the controller's commands; it
// follows the agent's state file through a change notification on its
// folder.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>

#include "monitor_controller.h"

namespace zk::monitor {

inline constexpr wchar_t kWindowClass[] = L"ZYNKOLVARMONITOR";
inline constexpr UINT kTrayCallback = 1025;  // WM_USER + 1
// How often the state file is looked at besides the change notification
// (which cannot follow a folder made after it began).
inline constexpr UINT kStateCheckMilliseconds = 15000;

// The icon resource of a tray state (also the tray icon's identifier).
UINT IconIdOf(TrayState state);

class TrayWindow final : public StateView {
 public:
  TrayWindow(HINSTANCE instance, MonitorController& controller);
  ~TrayWindow() override;
  TrayWindow(const TrayWindow&) = delete;
  TrayWindow& operator=(const TrayWindow&) = delete;

  // Registers the class, creates the hidden window and adds the icon.
  bool Create();
  // The message loop, until the window is destroyed; the quit code.
  int Run();

  void ShowState(TrayState state) override;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  void AddIcon(TrayState state);
  void DeleteIcon();
  void ShowBalloon(TrayState state);
  void ShowMenu();
  void Command(UINT id);
  void ShowAbout();
  void TrayClicked();
  // Watches the state file's folder (or the application-data folder while
  // that is missing).
  void Watch();
  void StateFileMayHaveChanged();

  HINSTANCE instance_;
  MonitorController& controller_;
  HWND window_ = nullptr;
  HMENU classMenu_ = nullptr;
  HACCEL accelerators_ = nullptr;
  HICON icon_ = nullptr;
  UINT iconId_ = 0;
  UINT taskbarCreated_ = 0;
  HANDLE change_ = INVALID_HANDLE_VALUE;
  std::filesystem::path watched_;
  // A command runs (its message boxes and pauses): clicks and state checks
  // wait for it instead of running inside it.
  bool busy_ = false;
  std::optional<TrayState> shown_;
};

}  // namespace zk::monitor
