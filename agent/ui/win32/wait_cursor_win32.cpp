#include "ui/win32/wait_cursor_win32.h"

#include <windows.h>

namespace zk::ui::win32 {

void ShowWaitCursor(bool waiting) {
  static HCURSOR before = nullptr;
  if (waiting) {
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    if (!before) before = previous ? previous : LoadCursorW(nullptr, IDC_ARROW);
  } else {
    SetCursor(before ? before : LoadCursorW(nullptr, IDC_ARROW));
    before = nullptr;
  }
}

}  // namespace zk::ui::win32
