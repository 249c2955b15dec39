#include "platform/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace platform {
namespace {

int Spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments, bool newSession) {
  std::vector<std::string> storage;
  storage.push_back(program.string());
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The agent ignores SIGPIPE for its sockets; the programs it starts get
  // the usual disposition back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int r = posix_spawn(&pid, storage[0].c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return r == 0 ? static_cast<int>(pid) : -1;
}

}  // namespace

int RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  int pid = Spawn(program, arguments, false);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  return Spawn(program, arguments, true);
}

}  // namespace platform
