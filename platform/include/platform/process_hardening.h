// Keeps a process's memory to itself: no core dumps, and no other process
// of the same user may attach to it or read its memory (/proc/PID/mem,
// ptrace). Only root (CAP_SYS_PTRACE) still can.
#pragma once

namespace platform {

// Called once at start-up, before any secret is read. False when the
// system refused a step (the process goes on, less protected).
bool HardenProcess();

}  // namespace platform
