/*
 * Tests for an interactive desktop by opening the input desktop and closing it at once; each call
 * tests afresh, but only the first failure is written to stderr.
 */
#include "ui/win32/interactive_desktop.h"

#include <windows.h>

#include <cstdio>

namespace zk::ui::win32 {

bool DesktopAvailable() {
  static bool reported = false;
  HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (input) {
    CloseDesktop(input);
    return true;
  }
  if (!reported)
    std::fprintf(stderr, "ZynKolvarAgent: no dialog can be shown: the input desktop cannot be opened (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
  reported = true;
  return false;
}

}  // namespace zk::ui::win32
