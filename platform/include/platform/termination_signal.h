// A polite request to end (SIGTERM, SIGINT, SIGHUP) handled on a thread of
// its own, so a program can release what it holds before it goes.
#pragma once

#include <functional>

namespace platform {

// Blocks the termination signals in the calling thread (call it first in
// main(), before any other thread starts, so every thread inherits the mask)
// and starts a watcher thread that calls onTerminate once when one arrives.
// onTerminate runs on the watcher thread and should end the process.
void HandleTerminationRequests(std::function<void()> onTerminate);

}  // namespace platform
