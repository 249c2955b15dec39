// Whether the agent's dialogs can be shown: the process runs on the
// customer's interactive desktop (not in a service session, not while the
// workstation is locked, when the input desktop is the log-on screen).
#pragma once

namespace zk::ui::win32 {

// True when the dialogs can be shown; otherwise the reason goes to stderr
// once and the result is false.
bool DesktopAvailable();

}  // namespace zk::ui::win32
