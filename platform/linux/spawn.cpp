/*
 * Starts other programs, either waiting for their end or leaving them to run on their own. The
 * waiting functions share Spawn for the start and ExitCode for the end, while StartDetached forks
 * twice itself. Each direct child is reaped through ExitCode, and until then its pid cannot be
 * reused, so killing it by pid hits the right process. A result of -1 covers a failed start as
 * well as a death by signal; kRunTimedOut marks a run that was cut off at its limit.
 */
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
#include <cstdlib>

extern char** environ;

namespace platform {
namespace {

// Holds the argument list in the form exec wants. The pointers lead into storage, so the object
// must outlive the call that uses them and storage must not change afterwards.
struct Argv {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  Argv(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    storage.push_back(program.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // Pointers are taken only after all strings are in place, as a growing vector could move them.
    // The null at the end marks the end of the list for exec.
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

// Where the program's standard streams go; -1 leaves one as this process's.
struct Redirects {
  bool inputFromNull = false;
  int outputFd = -1;
  int errorFd = -1;
};

int Spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments, Redirects to = {}) {
  Argv argv(program, arguments);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (to.inputFromNull) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 loses the close-on-exec flag, so the program keeps its standard stream
  // while the original pipe ends close.
  if (to.outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, to.outputFd, STDOUT_FILENO);
  if (to.errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, to.errorFd, STDERR_FILENO);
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
  // The two signal sets have an effect only when their flags are set here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // The path is used as given, without a PATH search. posix_spawn returns the error number itself
  // instead of setting errno.
  int r = posix_spawn(&pid, argv.storage[0].c_str(), &actions, &attr, argv.pointers.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? static_cast<int>(pid) : -1;
}

// Blocks until the child has ended and reaps it. Call it once per child, since the pid may belong
// to another process afterwards.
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
    // The end of the stream before size bytes is a failure too, even if some of them have arrived.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct Pipe {
  int fd[2] = {-1, -1};
  // Close-on-exec keeps both ends out of other programs started meanwhile; a write end held there
  // would keep the reader from seeing the end.
  bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void Close(int i) {
    if (fd[i] >= 0) close(fd[i]);
    // Marking the end as closed lets Close be called again, and the destructor does so without
    // closing a reused number.
    fd[i] = -1;
  }
  ~Pipe() {
    Close(0);
    Close(1);
  }
};

// Reads both pipes until each reports its end or the deadline passes.
// False at the deadline.
bool Drain(Pipe& out, Pipe& err, CapturedRun& run, std::chrono::steady_clock::time_point deadline) {
  // Both pipes are watched together. Reading one to its end first could hang, because the program
  // may be blocked on the other, full one.
  Pipe* pipes[2] = {&out, &err};
  std::string* into[2] = {&run.out, &run.err};
  for (;;) {
    pollfd fds[2];
    int count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (pipes[i]->fd[0] >= 0) {
        fds[count] = {pipes[i]->fd[0], POLLIN, 0};
        // Closed pipes are left out of fds, so which keeps the way back from a position in fds to
        // the pipe and its string.
        which[count++] = i;
      }
    if (count == 0) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than one whole millisecond left is rounded down to 0 and counts as the deadline.
    if (left.count() <= 0) return false;
    int r = poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    for (int k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      int i = which[k];
      char chunk[8192];
      ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        pipes[i]->Close(0);
        continue;
      }
      // Output beyond the limit is still read but dropped, so the program does not block on a full
      // pipe. With room for 10 bytes and a chunk of 50, the first 10 are kept.
      size_t room = kCapturedRunLimit - std::min(kCapturedRunLimit, into[i]->size());
      into[i]->append(chunk, std::min(room, static_cast<size_t>(n)));
    }
  }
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
  // Without a pidfd the wait could not be limited, so the child is killed and reaped at once and
  // the run counts as failed.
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
  // The child is reaped in both cases so that no zombie stays behind; after a timeout its code is
  // dropped.
  int code = ExitCode(pid);
  return ended ? code : kRunTimedOut;
}

CapturedRun RunCaptured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds limit) {
  CapturedRun run;
  Pipe out, err;
  if (!out.Open() || !err.Open()) return run;
  int pid = Spawn(program, arguments, {.inputFromNull = true, .outputFd = out.fd[1], .errorFd = err.fd[1]});
  // Our copies of the write ends must go before Drain, or the pipes would never report their end.
  out.Close(1);
  err.Close(1);
  if (pid < 0) return run;

  // The limit runs until both streams have closed. Whatever was read before a timeout stays in
  // run.
  bool ended = Drain(out, err, run, std::chrono::steady_clock::now() + limit);
  if (!ended) kill(pid, SIGKILL);
  int code = ExitCode(pid);
  run.exitCode = ended ? code : kRunTimedOut;
  return run;
}

std::optional<std::filesystem::path> FindProgramOnPath(const std::string& name) {
  // A name with a slash is a path already and is not searched for.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only absolute folders are searched. An empty entry, which shells take as the current folder,
    // is skipped like a relative one: "/usr/bin::bin" tries just /usr/bin.
    if (!folder.empty() && folder[0] == '/') {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      // The file type is checked as well because access with X_OK also succeeds for folders.
      if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // Built before the fork, so the child need not allocate memory, which can deadlock if another
  // thread held a lock at that moment.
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
    // The middle child exits at once, so the grandchild gets a new parent and never becomes our
    // zombie. Not being the session leader, it also cannot acquire a controlling terminal by
    // opening one.
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    pid_t self = getpid();
    if (write(report[1], &self, sizeof self) != sizeof self) _exit(127);
    execv(argv.pointers[0], argv.pointers.data());
    int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  // While this end stayed open, the second ReadAll would never see the end of the pipe.
  close(report[1]);
  ExitCode(static_cast<int>(child));
  pid_t started = -1;
  int error = 0;
  bool gotPid = ReadAll(report[0], &started, sizeof started);
  // A successful exec closes the pipe after the pid, so this read finds its end and returns false.
  // Only a failed exec delivers an error number here.
  bool execFailed = gotPid && ReadAll(report[0], &error, sizeof error);
  close(report[0]);
  return gotPid && !execFailed ? static_cast<int>(started) : -1;
}

}  // namespace platform
