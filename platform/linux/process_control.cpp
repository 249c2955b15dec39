/*
 * Lists the running processes with their program name and owner, read from /proc, and ends a
 * chosen one. Listing and ending share Describe, so a record taken earlier can be compared with
 * what the pid names now. Ending opens a pidfd before that comparison and sends its signals
 * through it, so they cannot reach a process that took over the number. SIGTERM comes first, and
 * SIGKILL follows if the process outlives the grace time.
 */
#include "platform/process_control.h"

#include "platform/processes.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace platform {
namespace {

// The kernel keeps at most 15 characters of a command name.
constexpr size_t kCommandNameLimit = 15;

std::optional<std::string> ExecutableBaseName(int pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length. The link of
  // another user's process may be unreadable and kernel threads have none; Describe then turns to
  // the command name.
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  std::string target(buffer, static_cast<size_t>(n));
  // The kernel adds this suffix once the program file has been removed or replaced, so
  // "/usr/bin/tool (deleted)" must still give "tool".
  const std::string deleted = " (deleted)";
  if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
    target.resize(target.size() - deleted.size());
  auto slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

// A name of 15 characters may have been cut, so it is refused: "configuration-tool" reads as
// "configuration-t" and would pass for another program. Up to 14 characters the name is whole.
std::optional<std::string> CompleteCommandName(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(in, name) || name.empty() || name.size() >= kCommandNameLimit) return std::nullopt;
  return name;
}

std::optional<UserId> OwnerOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    // The line holds the real, effective, saved and file system ids in that order; the first, the
    // real one, is taken.
    std::istringstream fields(line.substr(4));
    unsigned long uid = 0;
    if (fields >> uid) return static_cast<UserId>(uid);
    return std::nullopt;
  }
  return std::nullopt;
}

// A process that has ended but is not yet reaped (state Z or X) still has
// its command name; it no longer runs and must not count as running.
bool HasEnded(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable line means that the process went away in the meantime.
  if (!std::getline(in, line)) return true;
  // The command name stands in parentheses and may contain spaces and ')' itself. In "42 (a) b) S
  // 1" only the last ')' is followed by a space and the state, here S.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

// The process may end between these reads, so each missing piece gives an empty result and not a
// half-filled record.
std::optional<OwnedProcess> Describe(int pid) {
  if (HasEnded(pid)) return std::nullopt;
  auto owner = OwnerOf(pid);
  if (!owner) return std::nullopt;
  auto name = ExecutableBaseName(pid);
  if (!name) name = CompleteCommandName(pid);
  if (!name || name->empty()) return std::nullopt;
  return OwnedProcess{pid, std::move(*name), *owner};
}

// A pidfd closed on destruction.
class PidFd {
 public:
  explicit PidFd(int pid) {
#ifdef SYS_pidfd_open
    fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    // Built without the system call, every PidFd is invalid and EndProcess returns Failed; it does
    // not fall back to signalling by pid.
    errno = ENOSYS;
#endif
    // Saved at once, before another call can change errno.
    error_ = fd_ < 0 ? errno : 0;
  }
  ~PidFd() {
    if (fd_ >= 0) close(fd_);
  }
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int error() const { return error_; }

  // 0, or the error number of the refused signal.
  int Signal(int signal) const {
#ifdef SYS_pidfd_send_signal
    if (syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0) return 0;
    return errno;
#else
    (void)signal;
    return ENOSYS;
#endif
  }

  // True when the process has ended within the time.
  bool WaitForExit(std::chrono::milliseconds limit) const {
    // A pidfd becomes readable when its process ends, which also works for processes that are not
    // children of this one.
    pollfd p{fd_, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Worked out anew on each turn, so interrupting signals do not lengthen the wait. The floor
      // of 0 matters: a negative timeout would make poll wait without end.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      int r = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (r > 0) return true;
      if (r == 0) return false;
      if (errno != EINTR) return false;
    }
  }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

std::optional<std::vector<OwnedProcess>> ListOwnedProcesses() {
  std::vector<OwnedProcess> out;
  DIR* dir = opendir("/proc");
  if (!dir) return std::nullopt;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not pids, such as "self", where strtol stops at the first letter.
    if (*end != '\0' || pid <= 0 || pid > INT_MAX) continue;
    if (auto process = Describe(static_cast<int>(pid))) out.push_back(std::move(*process));
  }
  closedir(dir);
  return out;
}

// The id to compare with OwnedProcess::owner, which is a real user id too.
UserId RealUserId() { return static_cast<UserId>(getuid()); }

UserId EffectiveUserId() { return static_cast<UserId>(geteuid()); }

// Blocks for up to about grace plus killWait. Gone means that the listed process had ended before
// SIGTERM reached it, Ended that it ended after that.
EndResult EndProcess(const OwnedProcess& target, std::chrono::milliseconds grace, std::chrono::milliseconds killWait) {
  PidFd process(target.pid);
  if (!process.valid()) return process.error() == ESRCH ? EndResult::Gone : EndResult::Failed;
  // The pidfd pins this pid to one process: if what it names now is not the
  // program that was listed, the listed one has ended and the pid was reused.
  auto now = Describe(target.pid);
  if (!now || now->name != target.name || now->owner != target.owner) return EndResult::Gone;
  if (int error = process.Signal(SIGTERM); error != 0)
    return error == EPERM ? EndResult::Refused : error == ESRCH ? EndResult::Gone : EndResult::Failed;
  if (process.WaitForExit(grace)) return EndResult::Ended;
  // ESRCH here means that it ended between the wait and this signal, after SIGTERM was delivered,
  // hence Ended and not Gone.
  if (int error = process.Signal(SIGKILL); error != 0) return error == ESRCH ? EndResult::Ended : EndResult::Failed;
  // SIGKILL cannot be caught, but a process stuck inside the kernel may outlast killWait; that
  // counts as Failed.
  return process.WaitForExit(killWait) ? EndResult::Ended : EndResult::Failed;
}

}  // namespace platform
