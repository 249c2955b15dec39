#include "ui/win32/message_box_win32.h"

#include "ui/win32/message_boxes.h"

namespace zk::ui::win32 {

// The one MessageBoxW sink of the Win32 views, from the agent's start on
// (the PIN pad installs the same one).
void InstallMessageBoxes() { InstallWin32MessageBoxes(); }

}  // namespace zk::ui::win32
