#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

extern char** environ;

namespace platform {
namespace {

struct Argv {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  Argv(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    storage.push_back(program.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

// outputFd, when set, becomes the program's standard output.
int Spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments, int outputFd = -1) {
  Argv argv(program, arguments);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  // A program started here gets the usual signal handling back: SIGPIPE
  // (which the agent ignores for its sockets) at its default, and no signal
  // blocked (the termination signals are blocked for their watcher thread).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int r = posix_spawn(&pid, argv.storage[0].c_str(), &actions, &attr, argv.pointers.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? static_cast<int>(pid) : -1;
}

int ExitCode(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  int pid = Spawn(program, arguments);
  return pid < 0 ? -1 : ExitCode(pid);
}

int RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               std::chrono::milliseconds limit) {
  int pid = Spawn(program, arguments);
  if (pid < 0) return -1;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    kill(pid, SIGKILL);
    ExitCode(pid);
    return -1;
  }
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  bool ended = r > 0;
  if (!ended) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  close(fd);
  int code = ExitCode(pid);
  return ended ? code : kRunTimedOut;
}

int RunAndCapture(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds limit, std::string& output, size_t maxOutput) {
  output.clear();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  int pid = Spawn(program, arguments, out[1]);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return -1;
  }
  // Read until the program closes its output or the time is up, then wait
  // for it in what is left of the time.
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      timedOut = r == 0;
      break;
    }
    char chunk[4096];
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t keep = std::min(static_cast<size_t>(n), maxOutput - std::min(maxOutput, output.size()));
    output.append(chunk, keep);
  }
  close(out[0]);
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    kill(pid, SIGKILL);
    ExitCode(pid);
    return -1;
  }
  if (!timedOut) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)))) < 0 && errno == EINTR) {
    }
    timedOut = r <= 0;
  }
  if (timedOut) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  close(fd);
  int code = ExitCode(pid);
  return timedOut ? kRunTimedOut : code;
}

int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  Argv argv(program, arguments);
  // The grandchild reports its pid, then either nothing (exec succeeded and
  // closed the pipe) or the exec error.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) {
    // The same signal handling as Spawn gives.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    setsid();
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    pid_t self = getpid();
    if (write(report[1], &self, sizeof self) != sizeof self) _exit(127);
    execv(argv.pointers[0], argv.pointers.data());
    int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  ExitCode(static_cast<int>(child));
  pid_t started = -1;
  int error = 0;
  bool gotPid = ReadAll(report[0], &started, sizeof started);
  bool execFailed = gotPid && ReadAll(report[0], &error, sizeof error);
  close(report[0]);
  return gotPid && !execFailed ? static_cast<int>(started) : -1;
}

}  // namespace platform
