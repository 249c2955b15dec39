/*
 * Supplies the DPI, scaling and font face for the drawing code. The DPI functions are looked up in
 * user32 on each use, and a missing one leads to a fallback: the scope does nothing, and WindowDpi
 * asks the screen.
 */
#include "ui/win32/reinsert_scale.h"

#include <windows.h>

#include <array>
#include <cmath>

namespace zk::ui::win32 {
namespace {

// Looked up at run time: older Windows releases and Wine builds lack some.
using SetThreadContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
using GetDpiOfWindow = UINT(WINAPI*)(HWND);

template <typename F>
F User32(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // Zero stops the enumeration, since one match is enough.
  return 0;
}

bool FaceInstalled(const std::u16string& face) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  // Copies at most LF_FACESIZE - 1 characters, so the zeroed structure keeps its terminator.
  face.copy(reinterpret_cast<char16_t*>(wanted.lfFaceName), LF_FACESIZE - 1);
  HDC screen = GetDC(nullptr);
  bool found = false;
  EnumFontFamiliesExW(screen, &wanted, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

}  // namespace

PerMonitorDpiScope::PerMonitorDpiScope() {
  auto set = User32<SetThreadContext>("SetThreadDpiAwarenessContext");
  if (!set) return;
  DPI_AWARENESS_CONTEXT previous = set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // A null return means the context was refused, so the older per-monitor mode is tried. If that
  // fails too, previous_ is null and the destructor restores nothing. The setting belongs to the
  // thread, so the scope must end on the thread that began it.
  if (!previous) previous = set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  previous_ = previous;
}

PerMonitorDpiScope::~PerMonitorDpiScope() {
  if (!previous_) return;
  if (auto set = User32<SetThreadContext>("SetThreadDpiAwarenessContext"))
    set(static_cast<DPI_AWARENESS_CONTEXT>(previous_));
}

int WindowDpi(void* hwnd) {
  if (auto get = User32<GetDpiOfWindow>("GetDpiForWindow"); get && hwnd) {
    const UINT dpi = get(static_cast<HWND>(hwnd));
    if (dpi > 0) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}

// Rounds to nearest, halves away from zero: 1.5 becomes 2.
int Scaled(double value, int dpi) { return static_cast<int>(std::lround(value * dpi / kBaseDpi)); }

const std::u16string& DialogFontFace() {
  // Searched once, on the first call, in order of preference; a font installed later is not
  // noticed. The last resort is returned without a check.
  static const std::u16string face = [] {
    static const std::array<std::u16string, 6> kFaces{u"Microsoft JhengHei", u"Microsoft JhengHei UI",
                                                      u"PMingLiU",           u"MingLiU",
                                                      u"Noto Sans CJK TC",   u"WenQuanYi Micro Hei"};
    for (const auto& candidate : kFaces)
      if (FaceInstalled(candidate)) return candidate;
    return std::u16string(u"MS Shell Dlg 2");
  }();
  return face;
}

}  // namespace zk::ui::win32
