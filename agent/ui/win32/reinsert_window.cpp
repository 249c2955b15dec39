#include "ui/win32/reinsert_window.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "base/message_box.h"
#include "ui/reinsert_model.h"
#include "ui/reinsert_picture_shape.h"
#include "ui/win32/foreground_win32.h"
#include "ui/win32/message_boxes.h"
#include "ui/win32/reinsert_picture_gdi.h"
#include "ui/win32/reinsert_scale.h"

namespace zk::ui::win32 {
namespace {

constexpr wchar_t kClassName[] = L"ZynKolvarReinsertDialog";
constexpr int kLineId = 1000;
constexpr int kPictureId = 1001;
constexpr UINT_PTR kWaitingTimer = 4097;
constexpr UINT_PTR kCardBackTimer = 4100;
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kEndMessage = WM_APP + 1;
constexpr UINT kMinimiseMessage = WM_APP + 2;

// The layout at 96 DPI: the picture, the instruction line under it, the two
// buttons centred under that.
constexpr int kMargin = 12;
constexpr int kGap = 8;
constexpr int kLineHeight = 34;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 30;
constexpr int kButtonGap = 12;
constexpr int kClientWidth = picture::kWidth + 2 * kMargin;
constexpr int kLineTop = kMargin + picture::kHeight + kGap;
constexpr int kButtonTop = kLineTop + kLineHeight + kMargin;
constexpr int kClientHeight = kButtonTop + kButtonHeight + kMargin;
constexpr int kLinePoints = 12;
constexpr int kButtonPoints = 10;

// The buttons: white text on 0xA66F00 (COLORREF); the line: 0x0000FF on 0xCCFFFF.
constexpr COLORREF kButtonFace = 0xA66F00;
constexpr COLORREF kButtonPressed = 0x855800;
constexpr COLORREF kButtonEdge = 0x734C00;
constexpr COLORREF kButtonText = 0xFFFFFF;
constexpr COLORREF kButtonFaceDisabled = 0xAD8F5A;
constexpr COLORREF kButtonTextDisabled = 0xD8C8B0;
constexpr COLORREF kLineText = 0x0000FF;
constexpr COLORREF kLineBack = 0xCCFFFF;

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

HFONT DialogFont(int points, int dpi) {
  return CreateFontW(-MulDiv(points, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                     Wide(DialogFontFace()));
}

// The window's outer size for a client area at dpi.
SIZE OuterSize(HWND hwnd, int dpi) {
  RECT box{0, 0, Scaled(kClientWidth, dpi), Scaled(kClientHeight, dpi)};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto adjust =
      user32
          ? reinterpret_cast<AdjustForDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")))
          : nullptr;
  if (!adjust || !adjust(&box, style, FALSE, exStyle, static_cast<UINT>(dpi)))
    AdjustWindowRectEx(&box, style, FALSE, exStyle);
  return SIZE{box.right - box.left, box.bottom - box.top};
}

}  // namespace

struct ReinsertWindow::State {
  State(std::u16string text, PresenceProbe p, CDataProcess& l, HWND o)
      : tagText(std::move(text)), probe(std::move(p)), log(l), owner(o), model(tagText) {}

  std::u16string tagText;
  PresenceProbe probe;
  CDataProcess& log;
  HWND owner;
  ReinsertModel model;
  HWND hwnd = nullptr;
  HWND line = nullptr;
  HWND picture = nullptr;
  HWND ok = nullptr;
  HWND cancel = nullptr;
  HFONT lineFont = nullptr;
  HFONT buttonFont = nullptr;
  HBRUSH lineBrush = nullptr;
  int dpi = kBaseDpi;
  int frame = 0;
  bool done = false;
  ReinsertResult result = ReinsertResult::Cancel;
  std::u16string shownLine;
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> endRequested{false};

  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  void Create();
  void Layout();
  void Centre();
  void Show();
  void Tick();
  void Finish(ReinsertResult how);
  void DrawButton(const DRAWITEMSTRUCT& item);
  void DrawPicture(const DRAWITEMSTRUCT& item);
  void Release();
};

LRESULT CALLBACK ReinsertWindow::State::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* state = static_cast<State*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    state->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return state ? state->Handle(message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT ReinsertWindow::State::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK && model.okEnabled() && IsWindowEnabled(ok)) {
        log.LogNarrow("  [CFirmPayEx] :OnOK");
        Finish(ReinsertResult::Ok);
      } else if (LOWORD(wParam) == IDCANCEL) {
        log.LogNarrow("  [CFirmPayEx] :OnCancel");
        Finish(ReinsertResult::Cancel);
      }
      return 0;
    case DM_GETDEFID:
      return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_CLOSE:  // no close box; Alt+F4 counts as Cancel
      SendMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
      return 0;
    case WM_TIMER:
      if (wParam == kFrameTimer) {
        frame = (frame + 1) % picture::kFrames;
        InvalidateRect(picture, nullptr, FALSE);
      } else if (wParam == kWaitingTimer || wParam == kCardBackTimer) {
        Tick();
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == line) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kLineText);
        SetBkColor(dc, kLineBack);
        return reinterpret_cast<LRESULT>(lineBrush);
      }
      break;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item.CtlID == kPictureId)
        DrawPicture(item);
      else
        DrawButton(item);
      return TRUE;
    }
    case WM_DPICHANGED: {
      dpi = HIWORD(wParam);
      const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case kEndMessage:
      Finish(ReinsertResult::EndedByWatcher);
      return 0;
    case kMinimiseMessage:
      ShowWindow(hwnd, SW_MINIMIZE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void ReinsertWindow::State::Create() {
  static const ATOM registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &State::Proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    type.lpszClassName = kClassName;
    return RegisterClassExW(&type);
  }();
  if (!registered) return;
  if (owner && !IsWindow(owner)) owner = nullptr;
  // A caption bar without a close box; with no browser window to stand
  // over, kept above the other windows.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | (owner ? 0 : WS_EX_TOPMOST | WS_EX_APPWINDOW);
  CreateWindowExW(exStyle, kClassName, Wide(model.caption()), style, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, owner,
                  nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd) return;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto child = [&](const wchar_t* type, const wchar_t* text, DWORD childStyle, int id) {
    return CreateWindowExW(0, type, text, WS_CHILD | WS_VISIBLE | childStyle, 0, 0, 10, 10, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  picture = child(L"STATIC", L"", SS_OWNERDRAW, kPictureId);
  line = child(L"STATIC", L"", SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, kLineId);
  ok = child(L"BUTTON", L"確定", WS_TABSTOP | BS_OWNERDRAW, IDOK);
  cancel = child(L"BUTTON", L"取消", WS_TABSTOP | BS_OWNERDRAW, IDCANCEL);
  lineBrush = CreateSolidBrush(kLineBack);
  dpi = WindowDpi(hwnd);
  Layout();
  Centre();
}

void ReinsertWindow::State::Layout() {
  if (lineFont) DeleteObject(lineFont);
  if (buttonFont) DeleteObject(buttonFont);
  lineFont = DialogFont(kLinePoints, dpi);
  buttonFont = DialogFont(kButtonPoints, dpi);
  SendMessageW(line, WM_SETFONT, reinterpret_cast<WPARAM>(lineFont), TRUE);
  SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont), TRUE);
  SendMessageW(cancel, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont), TRUE);
  auto place = [this](HWND control, int x, int y, int w, int h) {
    MoveWindow(control, Scaled(x, dpi), Scaled(y, dpi), Scaled(w, dpi), Scaled(h, dpi), TRUE);
  };
  place(picture, kMargin, kMargin, picture::kWidth, picture::kHeight);
  place(line, kMargin, kLineTop, picture::kWidth, kLineHeight);
  const int buttonsLeft = (kClientWidth - 2 * kButtonWidth - kButtonGap) / 2;
  place(ok, buttonsLeft, kButtonTop, kButtonWidth, kButtonHeight);
  place(cancel, buttonsLeft + kButtonWidth + kButtonGap, kButtonTop, kButtonWidth, kButtonHeight);
  const SIZE outer = OuterSize(hwnd, dpi);
  SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(hwnd, nullptr, TRUE);
}

void ReinsertWindow::State::Centre() {
  // Over the middle of the browser's window, else of the monitor, and kept
  // inside that monitor's work area.
  RECT own{};
  GetWindowRect(hwnd, &own);
  const int w = own.right - own.left, h = own.bottom - own.top;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(owner ? owner : hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT work = monitor.rcWork;
  RECT around = work;
  if (owner) GetWindowRect(owner, &around);
  int x = (around.left + around.right - w) / 2, y = (around.top + around.bottom - h) / 2;
  x = std::max(static_cast<int>(work.left), std::min(x, static_cast<int>(work.right) - w));
  y = std::max(static_cast<int>(work.top), std::min(y, static_cast<int>(work.bottom) - h));
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ReinsertWindow::State::Show() {
  if (model.line() != shownLine) {
    shownLine = model.line();
    SetWindowTextW(line, Wide(shownLine));
  }
  const bool usable = model.okEnabled();
  if (!usable && GetFocus() == ok) SetFocus(cancel);
  EnableWindow(ok, usable ? TRUE : FALSE);
}

void ReinsertWindow::State::Tick() {
  const ReinsertModel::Stage before = model.stage();
  const ReinsertModel::Outcome outcome = model.Tick(probe ? probe() : 0);
  if (done) return;  // ended meanwhile
  Show();
  if (before == ReinsertModel::Stage::Waiting && model.stage() == ReinsertModel::Stage::CardBack) {
    KillTimer(hwnd, kWaitingTimer);
    SetTimer(hwnd, kCardBackTimer, kReinsertTickMs, nullptr);
  }
  if (outcome == ReinsertModel::Outcome::TimedOut) {
    KillTimer(hwnd, kWaitingTimer);
    KillTimer(hwnd, kCardBackTimer);
    // The box over this dialog, which it blocks while it is shown.
    HWND formerOwner = MessageBoxOwner();
    SetMessageBoxOwner(hwnd);
    CurrentMessageBoxes().ShowMessage(model.timeOutMessage());
    SetMessageBoxOwner(formerOwner);
    if (!done) SendMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
  }
}

void ReinsertWindow::State::Finish(ReinsertResult how) {
  if (done) return;
  done = true;
  result = how;
  KillTimer(hwnd, kWaitingTimer);
  KillTimer(hwnd, kCardBackTimer);
  KillTimer(hwnd, kFrameTimer);
}

void ReinsertWindow::State::DrawButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT box = item.rcItem;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  HBRUSH face = CreateSolidBrush(disabled ? kButtonFaceDisabled : pressed ? kButtonPressed : kButtonFace);
  FillRect(dc, &box, face);
  DeleteObject(face);
  HBRUSH edge = CreateSolidBrush(kButtonEdge);
  FrameRect(dc, &box, edge);
  DeleteObject(edge);
  wchar_t text[16] = {};
  GetWindowTextW(item.hwndItem, text, 16);
  HGDIOBJ old = SelectObject(dc, buttonFont);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, disabled ? kButtonTextDisabled : kButtonText);
  DrawTextW(dc, text, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  if ((item.itemState & ODS_FOCUS) != 0) {
    const int inset = Scaled(3, dpi);
    InflateRect(&box, -inset, -inset);
    SetTextColor(dc, kButtonText);
    DrawFocusRect(dc, &box);
  }
}

void ReinsertWindow::State::DrawPicture(const DRAWITEMSTRUCT& item) {
  // Drawn off screen, then copied: the frames change 20 times a second.
  const RECT& box = item.rcItem;
  const int w = box.right - box.left, h = box.bottom - box.top;
  HDC memory = CreateCompatibleDC(item.hDC);
  HBITMAP bitmap = CreateCompatibleBitmap(item.hDC, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  DrawReinsertPicture(memory, 0, 0, dpi, frame);
  BitBlt(item.hDC, box.left, box.top, w, h, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

void ReinsertWindow::State::Release() {
  window.store(nullptr);
  if (hwnd) DestroyWindow(hwnd);
  hwnd = nullptr;
  if (lineFont) DeleteObject(lineFont);
  if (buttonFont) DeleteObject(buttonFont);
  if (lineBrush) DeleteObject(lineBrush);
  lineFont = buttonFont = nullptr;
  lineBrush = nullptr;
}

ReinsertWindow::ReinsertWindow(std::u16string tagText, PresenceProbe probe, CDataProcess& log,
                               platform::NativeWindow owner)
    : state_(std::make_unique<State>(std::move(tagText), std::move(probe), log,
                                     reinterpret_cast<HWND>(static_cast<uintptr_t>(owner)))) {}

ReinsertWindow::~ReinsertWindow() { state_->Release(); }

ReinsertResult ReinsertWindow::Run() {
  State& s = *state_;
  PerMonitorDpiScope dpiAware;
  s.Create();
  if (!s.hwnd) return ReinsertResult::Cancel;
  s.Show();
  EnableWindow(s.ok, FALSE);
  SetTimer(s.hwnd, kWaitingTimer, kReinsertTickMs, nullptr);
  SetTimer(s.hwnd, kFrameTimer, picture::kFrameMs, nullptr);
  s.log.LogNarrow("  [CFirmPayEx]");
  ShowWindow(s.hwnd, SW_SHOW);
  UpdateWindow(s.hwnd);
  BringToFront(static_cast<platform::NativeWindow>(reinterpret_cast<uintptr_t>(s.hwnd)));
  SetFocus(s.cancel);
  s.log.LogWide(s.tagText);
  s.window.store(s.hwnd);
  if (s.endRequested.load()) s.Finish(ReinsertResult::EndedByWatcher);

  MSG message{};
  while (!s.done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {  // the thread is asked to quit: hand it on once the dialog has ended
      PostQuitMessage(static_cast<int>(message.wParam));
      s.Finish(ReinsertResult::Cancel);
      break;
    }
    if (got < 0) break;
    // Enter means OK (when usable) and Esc Cancel, whichever control has the focus.
    if (message.message == WM_KEYDOWN && (message.hwnd == s.hwnd || IsChild(s.hwnd, message.hwnd)) &&
        (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE)) {
      SendMessageW(s.hwnd, WM_COMMAND, message.wParam == VK_RETURN ? IDOK : IDCANCEL, 0);
      continue;
    }
    if (!IsDialogMessageW(s.hwnd, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  const ReinsertResult result = s.result;
  s.Release();
  return result;
}

void ReinsertWindow::EndFromWatcher() {
  state_->endRequested.store(true);
  if (HWND hwnd = state_->window.load()) PostMessageW(hwnd, kEndMessage, 0, 0);
}

void ReinsertWindow::MinimiseFromWatcher() {
  if (HWND hwnd = state_->window.load()) PostMessageW(hwnd, kMinimiseMessage, 0, 0);
}

}  // namespace zk::ui::win32
