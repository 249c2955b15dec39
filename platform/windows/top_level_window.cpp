// The owner browser's top-level window on Windows: the visible, unowned
// windows of the browser's processes, in the desktop's Z order.
#include <windows.h>

#include <algorithm>

#include "platform/desktop_windows.h"

namespace platform {
namespace {

struct Search {
  const std::vector<int>* pids;
  HWND foreground;
  HWND topMost = nullptr;
  HWND activeOwned = nullptr;
};

// A window the customer sees as the browser's own: shown, not owned by
// another window, not a tool window, with an area.
bool BrowserFrame(HWND window) {
  if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return false;
  if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return false;
  RECT area{};
  return GetWindowRect(window, &area) && area.right > area.left && area.bottom > area.top;
}

BOOL CALLBACK Visit(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (std::find(search.pids->begin(), search.pids->end(), static_cast<int>(pid)) == search.pids->end()) return TRUE;
  if (!BrowserFrame(window)) return TRUE;
  // EnumWindows goes from the top of the Z order down: the first is the top-most.
  if (!search.topMost) search.topMost = window;
  if (window == search.foreground) search.activeOwned = window;
  return TRUE;
}

}  // namespace

NativeWindow FindTopLevelWindowOf(const std::vector<int>& pids) {
  if (pids.empty()) return 0;
  Search search{&pids, GetForegroundWindow()};
  EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
  HWND found = search.activeOwned ? search.activeOwned : search.topMost;
  return static_cast<NativeWindow>(reinterpret_cast<uintptr_t>(found));
}

}  // namespace platform
