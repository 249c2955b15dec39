// Keeps a process's memory to itself: no core dumps, and no other process
// of the same user may attach to it or read its memory (/proc/PID/mem,
// ptrace). Only root (CAP_SYS_PTRACE) still can. (Windows: no crash dialog
// or error report with a dump, a process access list that leaves the
// user's other processes only querying, waiting and ending, DLLs from
// System32 and the program's folder only, and the mitigation policies
// that cost nothing.)
#pragma once

namespace platform {

// Called once at start-up, before any secret is read. False when the
// system refused a step (the process goes on, less protected).
bool HardenProcess();

}  // namespace platform
