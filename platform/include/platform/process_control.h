// Ending processes safely: who owns a process, and ending one through a
// pidfd so that a pid reused by another program is never signalled.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using UserId = uint32_t;
inline constexpr UserId kRootUserId = 0;

struct OwnedProcess {
  int pid = 0;
  // Bare file name of the executable; for a process whose executable this
  // user may not read (another user's), its kernel command name when that is
  // complete (shorter than the kernel's 15-character limit).
  std::string name;
  UserId owner = 0;  // real user id
  // When the process started, where the system names a process by its pid
  // and start (Windows: its creation time); 0 when not known, and then not
  // compared. A pid whose process started at another time was reused.
  uint64_t started = 0;
};

// Every process with a known name and owner; nothing when the process list
// cannot be read at all.
std::optional<std::vector<OwnedProcess>> ListOwnedProcesses();

// Names longer than this are cut to it before they are compared.
inline constexpr size_t kMaxComparedName = 256;

// The processes named name (without regard to case, and only at equal
// length) that belong to one of owners, in list order, leaving out exceptPid.
std::vector<OwnedProcess> SelectProcesses(const std::vector<OwnedProcess>& list, const std::string& name,
                                          const std::vector<UserId>& owners, int exceptPid = 0);

// Real user id of this process.
UserId RealUserId();
// Effective user id of this process (0 when running with root rights).
UserId EffectiveUserId();

enum class EndResult {
  Ended,    // the process is gone (after SIGTERM or, past the grace, SIGKILL)
  Refused,  // not permitted to signal it
  Gone,     // it had already ended, or the pid now belongs to another program
  Failed,   // still there after SIGKILL and the wait, or no pidfd support
};

// Ends the process described by target: opens a pidfd, checks through it
// that the pid still names the same executable and owner, sends SIGTERM,
// waits up to grace, then SIGKILL and waits up to killWait. (Windows: opens
// the process, checks through the handle its image, owner and creation
// time, posts WM_CLOSE to its top-level windows, waits up to grace, then
// TerminateProcess.)
EndResult EndProcess(const OwnedProcess& target, std::chrono::milliseconds grace,
                     std::chrono::milliseconds killWait = std::chrono::milliseconds(2000));

}  // namespace platform
