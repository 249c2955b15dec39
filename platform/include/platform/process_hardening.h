// Keeps a process's memory to itself: no core dumps, and no other process
// of the same user may attach to it or read its memory (/proc/PID/mem,
// ptrace). Only root (CAP_SYS_PTRACE) still can. (Windows: no crash dialog
// or error report with a dump, a process access list that leaves the
// user's other processes only querying, waiting and ending, DLLs from
// System32 and the program's folder only, and the mitigation policies
// that cost nothing.)
#pragma once

#include <cstddef>

namespace platform {

// Called once at start-up, before any secret is read. False when the
// system refused a step (the process goes on, less protected).
bool HardenProcess();

// Lets the process lock this many more bytes of memory into RAM (the secure
// heap for keys, PINs and deciphered data), before they are locked. Windows
// locks no more pages than the process's minimum working set holds (about
// 200 KiB unless raised), so its minimum and maximum grow by that much;
// Linux's own limit (RLIMIT_MEMLOCK) is left as it is. False when the system
// refused.
bool AllowLockedMemory(std::size_t bytes);

}  // namespace platform
