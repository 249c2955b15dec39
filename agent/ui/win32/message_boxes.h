// The system's message boxes on Windows: MessageBoxW with the caption
// "Norvale銀行" and one OK button, owned by the dialog that is open on the
// calling thread (so the box stays in front of it and blocks it).
#pragma once

#include <windows.h>

namespace zk::ui::win32 {

// Makes MessageBoxW the process's message-box sink (once).
void InstallWin32MessageBoxes();
// The window that owns the boxes shown on this thread (nullptr: none).
void SetMessageBoxOwner(HWND owner);
HWND MessageBoxOwner();

}  // namespace zk::ui::win32
