// Looking at another process through a handle: opened with the least
// right that answers, and whether it has ended.
#pragma once

#include <windows.h>

#include "wide_text.h"

namespace platform::win {

// The process opened to query it (and wait for it where that is allowed),
// or no handle.
inline Handle OpenToQuery(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!process) process.Reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  return process;
}

// True once the process has ended (its object may live on while handles
// to it remain open).
inline bool HasEnded(HANDLE process) {
  DWORD r = WaitForSingleObject(process, 0);
  if (r == WAIT_OBJECT_0) return true;
  if (r == WAIT_TIMEOUT) return false;
  DWORD code = 0;  // no right to wait: its exit code tells
  return GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
}

}  // namespace platform::win
