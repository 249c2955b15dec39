// Bringing an agent dialog in front of the browser that asked for it.
// Windows gives the foreground only to the process that has it or that the
// last input went to; the agent runs in the background, so a plain
// SetForegroundWindow usually only flashes the dialog's task-bar button.
#pragma once

#include "platform/desktop_windows.h"

namespace zk::ui::win32 {

// Tries, in turn until the dialog is the foreground window: the plain call;
// an Alt key press, SetForegroundWindow and the Alt key release (a key
// press counts as the agent's own input); the input of the foreground
// window's thread attached to ours for the call. Raises the dialog to the
// top of the Z order whatever the outcome. True when it is in front.
bool BringToFront(platform::NativeWindow dialog);

}  // namespace zk::ui::win32
