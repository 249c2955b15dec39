// The agent's Qt application object, made on first need on the thread that
// runs the dialogs (the request thread), and only when a display can be
// reached: Qt would otherwise end the process.
#pragma once

namespace zk::ui {

// True when dialogs can be shown on this thread: the application object
// exists (made now if needed) and belongs to this thread. Without a display
// the reason goes to stderr once and the result is false.
bool EnsureGuiApplication();

}  // namespace zk::ui
