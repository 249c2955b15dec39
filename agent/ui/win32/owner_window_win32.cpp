#include "ui/win32/owner_window_win32.h"

#include <windows.h>

#include "base/browser_family.h"

namespace zk::ui::win32 {

platform::NativeWindow OwnerBrowserWindow(const OwnerBrowser& owner) {
  return platform::FindTopLevelWindowOf(OwnerBrowserProcesses(owner));
}

OwnerAnchor::OwnerAnchor(platform::NativeWindow browser) {
  HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(browser));
  if (!owner || !IsWindow(owner)) return;
  RECT area{};
  GetWindowRect(owner, &area);
  // A never-shown popup of no size: the file dialog centres on it and
  // stays above the browser's window through it.
  HWND anchor = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, (area.left + area.right) / 2,
                                (area.top + area.bottom) / 2, 0, 0, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
  window_ = static_cast<platform::NativeWindow>(reinterpret_cast<uintptr_t>(anchor));
}

OwnerAnchor::~OwnerAnchor() {
  if (window_) DestroyWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(window_)));
}

}  // namespace zk::ui::win32
