/*
 * Keeps one notification area icon in step with the agent's state and passes the customer's clicks
 * to the controller. A hidden window receives the tray's callbacks, the menu's commands and a
 * timer; Run waits for its messages together with a folder change handle. A folder change or the
 * timer leads to the controller's check of the state file, and ShowState, the view's side of the
 * controller, swaps the icon. Create must succeed before Run. While a command runs, busy_ holds
 * back further clicks, commands and checks, because dialogs dispatch messages from loops of their
 * own.
 */
#include "tray_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <system_error>

#include "base/text.h"
#include "monitor_resources.h"
#include "monitor_texts.h"
#include "wide.h"

namespace zk::monitor {
namespace {

// The tray's notifications in the callback message's low word.
constexpr UINT kRightButtonDown = WM_RBUTTONDOWN;  // 516
constexpr UINT kLeftButtonUp = WM_LBUTTONUP;
constexpr UINT kBalloonClicked = NIN_BALLOONUSERCLICK;
constexpr UINT_PTR kStateCheckTimer = 1;

// The caller owns the returned icon and must free it with DestroyIcon; null when loading fails.
HICON LoadStateIcon(HINSTANCE instance, UINT id, int size) {
  HICON icon = nullptr;
  // The icon's size for the notification area at the monitor's scale.
  if (FAILED(LoadIconMetric(instance, MAKEINTRESOURCEW(id), size, &icon))) icon = nullptr;
  return icon;
}

// Both popups belong to the bar once appended, so destroying the bar frees them too.
HMENU BuildClassMenu() {
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, ZK_COMMAND_ABOUT, Wide(kMenuAboutEllipsis));
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, ZK_COMMAND_RESTART, Wide(kClassMenuRestart));
  AppendMenuW(file, MF_STRING, ZK_COMMAND_STOP, Wide(kClassMenuStop));
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, ZK_COMMAND_EXIT, Wide(kMenuExitAccel));
  HMENU help = CreatePopupMenu();
  AppendMenuW(help, MF_STRING, ZK_COMMAND_ABOUT, Wide(kMenuAboutEllipsis));
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), Wide(kMenuFile));
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), Wide(kMenuHelp));
  return bar;
}

// Alt+? and Alt+/ open About.
HACCEL BuildAccelerators() {
  // Without FVIRTKEY the entries are matched as characters, not as keys, so the keyboard layout
  // decides which key gives '?'.
  ACCEL keys[] = {{FALT, '?', ZK_COMMAND_ABOUT}, {FALT, '/', ZK_COMMAND_ABOUT}};
  return CreateAcceleratorTableW(keys, 2);
}

INT_PTR CALLBACK AboutProcedure(HWND dialog, UINT message, WPARAM w, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowTextW(dialog, Wide(kAboutTitle));
      std::u16string text = std::u16string(kTitleRunning) + u"\nZynKolvarMonitor " + Utf8ToUtf16(ZK_VERSION);
      SetDlgItemTextW(dialog, ZK_ABOUT_TEXT, Wide(text));
      SetForegroundWindow(dialog);
      return TRUE;
    }
    case WM_COMMAND:
      // Esc and the dialog's close box arrive as IDCANCEL.
      if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) {
        EndDialog(dialog, LOWORD(w));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// The error_code overload does not throw for a path that cannot be examined; such a path counts as
// no folder.
bool IsFolder(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

// The number also serves as the tray icon's identifier, so it must never be 0, which iconId_ uses
// for "no icon".
UINT IconIdOf(TrayState state) {
  switch (state) {
    case TrayState::Running:
      return ZK_ICON_RUNNING;
    case TrayState::Stopped:
      return ZK_ICON_STOPPED;
    case TrayState::NotConfigured:
      return ZK_ICON_NOT_CONFIGURED;
    case TrayState::IdentityRenewed:
      return ZK_ICON_IDENTITY_RENEWED;
    case TrayState::NoPort:
      return ZK_ICON_NO_PORT;
  }
  return ZK_ICON_STOPPED;
}

TrayWindow::TrayWindow(HINSTANCE instance, MonitorController& controller)
    : instance_(instance), controller_(controller) {
  controller_.SetView(this);
}

TrayWindow::~TrayWindow() {
  // The controller lets go of this view first, so it cannot call into an object being torn down.
  // The window goes before icon_, since its WM_DESTROY still takes the tray icon away.
  controller_.SetView(nullptr);
  if (change_ != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change_);
  if (accelerators_) DestroyAcceleratorTable(accelerators_);
  if (window_) DestroyWindow(window_);
  if (icon_) DestroyIcon(icon_);
}

bool TrayWindow::Create() {
  const TrayState state = controller_.trayState();
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.style = CS_HREDRAW | CS_VREDRAW;
  c.lpfnWndProc = Procedure;
  c.hInstance = instance_;
  c.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(IconIdOf(state)));
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  c.lpszClassName = kWindowClass;
  c.hIconSm = LoadIconW(instance_, MAKEINTRESOURCEW(ZK_ICON_SMALL));
  if (!RegisterClassExW(&c)) return false;
  classMenu_ = BuildClassMenu();
  // Never shown: it receives the tray's notifications and close requests.
  window_ = CreateWindowExW(0, kWindowClass, Wide(TitleFor(state)), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                            CW_USEDEFAULT, 0, nullptr, classMenu_, instance_, this);
  if (!window_) {
    // A window destroys its own menu when it goes; with no window made, the menu has to be freed
    // here.
    DestroyMenu(classMenu_);
    return false;
  }
  accelerators_ = BuildAccelerators();
  // The shell broadcasts this message when it creates the taskbar. Broadcasts reach top-level
  // windows only, so a message-only window would not do in place of the hidden one.
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  SetTimer(window_, kStateCheckTimer, kStateCheckMilliseconds, nullptr);
  ShowState(state);
  Watch();
  // A change made before the watch began.
  StateFileMayHaveChanged();
  return true;
}

int TrayWindow::Run() {
  for (;;) {
    HANDLE change = change_;
    DWORD count = change == INVALID_HANDLE_VALUE ? 0 : 1;
    DWORD woke =
        MsgWaitForMultipleObjectsEx(count, count ? &change : nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // With no handle to wait on, WAIT_OBJECT_0 means that messages are waiting, hence the test of
    // count. The handle stays signalled until Watch re-arms it, so a change made during a command
    // is still found here afterwards.
    if (count && woke == WAIT_OBJECT_0) {
      StateFileMayHaveChanged();
      continue;
    }
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return static_cast<int>(m.wParam);
      if (window_ && accelerators_ && TranslateAcceleratorW(window_, accelerators_, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
}

LRESULT CALLBACK TrayWindow::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // The pointer given to CreateWindowExW is stored with the window here, and window_ is set before
  // that call returns, because Handle already needs it for the rest of the creation messages.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TrayWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  }
  auto* self = reinterpret_cast<TrayWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages come before WM_NCCREATE or after WM_NCDESTROY, when no object is attached.
  if (!self) return DefWindowProcW(window, message, w, l);
  return self->Handle(message, w, l);
}

LRESULT TrayWindow::Handle(UINT message, WPARAM w, LPARAM l) {
  if (message == kTrayCallback) {
    if (busy_) return 0;
    switch (LOWORD(l)) {
      case kRightButtonDown:
        ShowMenu();
        break;
      case kLeftButtonUp:
        TrayClicked();
        break;
      case kBalloonClicked:
        controller_.AcknowledgeRenewal();
        break;
      default:
        break;  // other notifications are ignored
    }
    return 0;
  }
  // Registration returns 0 on failure, and 0 is also WM_NULL, which ShowMenu posts; without the
  // first test each menu would add the icon again.
  if (taskbarCreated_ && message == taskbarCreated_) {
    // The notification area came (back): the icon again.
    iconId_ = 0;
    if (shown_) AddIcon(*shown_);
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      Command(LOWORD(w));
      return 0;
    case WM_TIMER:
      if (w == kStateCheckTimer) StateFileMayHaveChanged();
      return 0;
    case WM_DESTROY:
      KillTimer(window_, kStateCheckTimer);
      DeleteIcon();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      // The handle is copied because window_ is cleared before the default handling. With window_
      // null the destructor does not destroy the window a second time.
      HWND window = window_;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      return DefWindowProcW(window, message, w, l);
    }
    default:
      return DefWindowProcW(window_, message, w, l);
  }
}

void TrayWindow::AddIcon(TrayState state) {
  HICON icon = LoadStateIcon(instance_, IconIdOf(state), LIM_SMALL);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = IconIdOf(state);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayCallback;
  data.hIcon = icon;
  // One place of szTip is left for the terminating null.
  CopyInto(data.szTip, TipWithin(state, std::size(data.szTip) - 1));
  // The identifier is kept only if the shell took the icon; otherwise iconId_ stays 0 and
  // DeleteIcon and ShowBalloon do nothing.
  if (Shell_NotifyIconW(NIM_ADD, &data)) iconId_ = data.uID;
  // The former picture is freed only after the new icon has been handed to the shell.
  if (icon_) DestroyIcon(icon_);
  icon_ = icon;
}

void TrayWindow::DeleteIcon() {
  if (!iconId_ || !window_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = iconId_;
  Shell_NotifyIconW(NIM_DELETE, &data);
  iconId_ = 0;
}

void TrayWindow::ShowBalloon(TrayState state) {
  if (!iconId_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = iconId_;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  CopyInto(data.szInfoTitle, TitleFor(state));
  CopyInto(data.szInfo, AdviceFor(state) + u"\n" + EnglishAdviceFor(state));
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TrayWindow::ShowState(TrayState state) {
  // An empty shown_ differs from every state, so a first state of NoPort brings its balloon, while
  // showing NoPort again does not.
  bool appeared = shown_ != state;
  shown_ = state;
  // The controller knows this view from the constructor on; before Create a state is only
  // remembered.
  if (!window_) return;
  // The icon is taken away and added again: its identifier is the icon's.
  DeleteIcon();
  // From Running to NoPort, DeleteIcon removes identifier 107 by way of iconId_, and this call
  // adds 132.
  AddIcon(state);
  SetWindowTextW(window_, Wide(TitleFor(state)));
  if (appeared && NeedsAttention(state)) ShowBalloon(state);
}

void TrayWindow::ShowMenu() {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, ZK_COMMAND_ABOUT, Wide(kMenuAbout));
  AppendMenuW(menu, MF_STRING, ZK_COMMAND_RESTART, Wide(kMenuRestart));
  AppendMenuW(menu, MF_STRING, ZK_COMMAND_STOP, Wide(kMenuStop));
  AppendMenuW(menu, MF_STRING, ZK_COMMAND_EXIT, Wide(kMenuExit));
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the customer clicks elsewhere only while the
  // window is in front; the empty message afterwards is the documented way
  // to let a second click open it again.
  SetForegroundWindow(window_);
  // Without TPM_RETURNCMD the choice comes back as WM_COMMAND, which Handle passes to Command.
  TrackPopupMenu(menu, TPM_BOTTOMALIGN | TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void TrayWindow::Command(UINT id) {
  if (busy_) return;
  busy_ = true;
  switch (id) {
    case ZK_COMMAND_ABOUT:
      ShowAbout();
      break;
    case ZK_COMMAND_RESTART:
      controller_.Restart();
      break;
    case ZK_COMMAND_STOP:
      controller_.Stop();
      break;
    case ZK_COMMAND_EXIT:
      DeleteIcon();
      // Sends WM_DESTROY, which posts the quit message that ends Run.
      DestroyWindow(window_);
      break;
    default:
      break;
  }
  busy_ = false;
}

void TrayWindow::ShowAbout() {
  DialogBoxParamW(instance_, MAKEINTRESOURCEW(ZK_DIALOG_ABOUT), window_, AboutProcedure, 0);
}

void TrayWindow::TrayClicked() {
  // The click shows what the state asks, once more; a renewal is then seen.
  TrayState clicked = controller_.trayState();
  controller_.AcknowledgeRenewal();
  ShowBalloon(clicked);
}

void TrayWindow::Watch() {
  auto file = controller_.agentStateFile().path();
  std::filesystem::path wanted;
  if (file) {
    // The agent replaces the file (written beside, renamed over): changes
    // of names and writes in its folder tell of it; until the folder
    // exists, the application-data folder tells of its making.
    if (IsFolder(file->parent_path()))
      wanted = file->parent_path();
    else if (IsFolder(file->parent_path().parent_path()))
      wanted = file->parent_path().parent_path();
  }
  if (change_ != INVALID_HANDLE_VALUE && wanted == watched_) {
    // A signalled handle must be re-armed before it can report again. If that fails, the handle is
    // closed and opened anew below.
    if (FindNextChangeNotification(change_)) return;
  }
  if (change_ != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change_);
  change_ = INVALID_HANDLE_VALUE;
  watched_ = wanted;
  // With neither folder there, the timer alone brings the next look.
  if (wanted.empty()) return;
  // Subfolders are not watched. If this fails, change_ is INVALID_HANDLE_VALUE, Run waits for
  // messages only, and the next call to Watch tries again.
  change_ = FindFirstChangeNotificationW(wanted.c_str(), FALSE,
                                         FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                             FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
}

void TrayWindow::StateFileMayHaveChanged() {
  // Inside a command (a message box's own loop) the check waits for the
  // next notification or timer.
  if (busy_) return;
  // The watch comes before the check, so a write landing between the two wakes Run again. This
  // matters most when the watch has just moved to a newly made folder.
  Watch();
  controller_.CheckAgentStateFile();
}

}  // namespace zk::monitor
