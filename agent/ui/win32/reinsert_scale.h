// Per-monitor DPI for the re-insert dialog: the dialog's windows are made
// per-monitor aware (version 2 where Windows has it), every length is given
// at 96 DPI and scaled to the window's DPI, and the texts use a font that
// has the Traditional Chinese glyphs.
#pragma once

#include <string>

namespace zk::ui::win32 {

inline constexpr int kBaseDpi = 96;

// Windows made on this thread during the life of the scope are per-monitor
// DPI aware; the thread's former awareness comes back at its end.
class PerMonitorDpiScope {
 public:
  PerMonitorDpiScope();
  ~PerMonitorDpiScope();
  PerMonitorDpiScope(const PerMonitorDpiScope&) = delete;
  PerMonitorDpiScope& operator=(const PerMonitorDpiScope&) = delete;

 private:
  void* previous_ = nullptr;  // DPI_AWARENESS_CONTEXT
};

// The DPI of the window (of the monitor it is on, for an aware window);
// 96 where Windows cannot tell.
int WindowDpi(void* hwnd);

// value (at 96 DPI) at dpi, rounded.
int Scaled(double value, int dpi);

// "Microsoft JhengHei" where it is installed, else the first installed of
// the other Traditional Chinese faces (Microsoft JhengHei UI, PMingLiU,
// MingLiU, Noto Sans CJK TC, WenQuanYi Micro Hei), else "MS Shell Dlg 2".
const std::u16string& DialogFontFace();

}  // namespace zk::ui::win32
