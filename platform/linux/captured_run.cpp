/*
 * Runs a program with its standard output and error captured through two pipes, and finds a
 * program by name in the PATH folders. RunCaptured opens the pipes, spawns the child, closes its
 * own write ends, and lets Drain collect text into the result until both pipes end or the time is
 * up. Only then does WaitExit reap the child, which is killed first if Drain gave up.
 */
#include "platform/captured_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/spawn.h"

extern char** environ;

namespace platform {
namespace {

// Index 0 is the read end and 1 the write end. -1 marks a closed end, so Close may be repeated and
// early returns leave the rest to the destructor.
struct Pipe {
  int fd[2] = {-1, -1};
  bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void Close(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    Close(0);
    Close(1);
  }
};

// Reaps the child, so a spawned pid gets exactly one call. An end by signal, or a failed wait,
// gives -1.
int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads both pipes until each reports its end or the deadline passes.
// False at the deadline.
bool Drain(Pipe& out, Pipe& err, CapturedRun& run, std::chrono::steady_clock::time_point deadline) {
  Pipe* pipes[2] = {&out, &err};
  std::string* into[2] = {&run.out, &run.err};
  for (;;) {
    pollfd fds[2];
    int count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (pipes[i]->fd[0] >= 0) {
        fds[count] = {pipes[i]->fd[0], POLLIN, 0};
        // Once standard output has ended, fds[0] is standard error and which[0] is 1, which leads
        // back to the right pipe and string.
        which[count++] = i;
      }
    if (count == 0) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
      // Output past the limit is still read but dropped, so a talkative child does not stall on a
      // full pipe. With 100 bytes of room, a chunk of 8192 adds 100.
      size_t room = kCapturedRunLimit - std::min(kCapturedRunLimit, into[i]->size());
      into[i]->append(chunk, std::min(room, static_cast<size_t>(n)));
    }
  }
}

}  // namespace

CapturedRun RunCaptured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds limit) {
  CapturedRun run;
  Pipe out, err;
  if (!out.Open() || !err.Open()) return run;
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  // The usual signal handling for the child, as platform::RunAndWait gives.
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
  int r = posix_spawn(&pid, storage[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, the read end cannot report its end, and Drain would run to
  // the deadline.
  out.Close(1);
  err.Close(1);
  if (r != 0) return run;

  bool ended = Drain(out, err, run, std::chrono::steady_clock::now() + limit);
  // The pid stays reserved until it is reaped, so the kill must come before WaitExit.
  if (!ended) kill(pid, SIGKILL);
  int code = WaitExit(pid);
  run.exitCode = ended ? code : kRunTimedOut;
  return run;
}

// Empty and relative PATH entries are skipped, so the lookup does not depend on the current
// folder: "/usr/bin::bin" looks only in /usr/bin. The default applies when PATH is unset; a PATH
// set to nothing finds nothing.
std::optional<std::filesystem::path> FindProgramOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!folder.empty() && folder[0] == '/') {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace platform
