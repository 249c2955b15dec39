// A polite request to end handled on a thread of its own, so a program can
// release what it holds before it goes. Linux: SIGTERM, SIGINT, SIGHUP.
// Windows: the end of the session (WM_QUERYENDSESSION, WM_ENDSESSION) and
// WM_CLOSE, sent to a hidden window of class kTerminationWindowClass, and a
// console's Ctrl+C, Ctrl+Break or close.
#pragma once

#include <functional>

namespace platform {

// Linux: blocks the termination signals in the calling thread (call it first
// in main(), before any other thread starts, so every thread inherits the
// mask). Then starts a watcher thread that calls onTerminate once when one
// arrives.
// onTerminate runs on the watcher thread and should end the process.
void HandleTerminationRequests(std::function<void()> onTerminate);

#ifdef _WIN32
// The hidden window's class and title: a tool that asks a program to end
// posts WM_CLOSE to the window of this class that belongs to its pid.
inline constexpr wchar_t kTerminationWindowClass[] = L"ZynKolvarTerminationWindow";
#endif

}  // namespace platform
