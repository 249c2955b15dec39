// Top-level windows of other programs on the desktop, as the window manager
// lists them. Dialogs use this to stand in front of the browser window that
// asked for them.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// A native window id (an X11 window here, an HWND on Windows); 0 is none.
using NativeWindow = uint64_t;

// The top-level window that belongs to one of pids: the active window when
// it is one of theirs, otherwise the top-most of theirs in the window
// manager's stacking order. 0 when none is found or no X11 display is
// reachable (on Wayland, clients cannot see each other's windows).
//
// On X11 the windows are those of _NET_CLIENT_LIST_STACKING (or
// _NET_CLIENT_LIST) on the root window, matched by their _NET_WM_PID. On
// Windows they are the visible, unowned windows of EnumWindows (top of the Z
// order first), matched by GetWindowThreadProcessId, and the active window
// is the foreground window.
NativeWindow FindTopLevelWindowOf(const std::vector<int>& pids);

}  // namespace platform
