// The system's message boxes on the Windows desktop: MessageBoxW with the
// caption "Norvale銀行" and one OK button, over the agent's open dialog.
#pragma once

namespace zk::ui::win32 {

// Makes them the process's message boxes (base/message_box.h); at start-up.
void InstallMessageBoxes();

}  // namespace zk::ui::win32
