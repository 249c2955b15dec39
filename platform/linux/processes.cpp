#include "platform/processes.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace platform {
namespace {

// The value of a "Key:\t..." line of /proc/PID/status.
std::string StatusField(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      // The search starts behind the colon. A key that has no value and a key that is not found
      // both give an empty string.
      size_t at = line.find_first_not_of(" \t", key.size() + 1);
      return at == std::string::npos ? std::string() : line.substr(at);
    }
  return {};
}

// A process of this user that made itself non-dumpable (the agent does)
// hides its /proc/PID/exe from the user's other processes; its command name
// still names it, when the kernel kept the whole name (15 characters).
std::string NonDumpableName(int pid) {
  std::string uids = StatusField(pid, "Uid");
  char* end = nullptr;
  // The field holds four ids and strtoul stops after the first, the real one: "1000 1001 1001
  // 1001" gives 1000. If no digit was read, end stays at the start and the name is given up.
  unsigned long realUid = std::strtoul(uids.c_str(), &end, 10);
  if (end == uids.c_str() || realUid != static_cast<unsigned long>(getuid())) return {};
  std::string name = StatusField(pid, "Name");
  constexpr size_t kCommandNameLimit = 15;
  return name.size() < kCommandNameLimit ? name : std::string();
}

std::string ExecutableName(int pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  // Only a refused link leads to the command name. Other errors give an empty name, and
  // ListProcesses then drops the process.
  if (n <= 0) return errno == EACCES || errno == EPERM ? NonDumpableName(pid) : std::string();
  std::string target(buffer, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
    target.resize(target.size() - deleted.size());
  auto slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

bool HasEnded(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // Searching from the end is needed because a command name may contain ')' itself.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Entries that are not a plain positive number, such as "self" or "meminfo", are not
    // processes.
    if (*end != '\0' || pid <= 0) continue;
    if (HasEnded(static_cast<int>(pid))) continue;
    std::string name = ExecutableName(static_cast<int>(pid));
    if (name.empty()) continue;
    out.push_back({static_cast<int>(pid), std::move(name)});
  }
  closedir(dir);
  return out;
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

// Signal 0 sends nothing; the kernel only checks that the process exists and that we may signal
// it.
bool CanTerminate(int pid) { return kill(pid, 0) == 0; }

bool TerminateProcess(int pid) { return kill(pid, SIGKILL) == 0; }

void WaitForProcessExit(int pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // Opening also fails when the process is already gone. The loop below then ends at once, since
  // HasEnded is true for a missing stat file.
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    // There is no time limit here; just an interrupted poll is repeated.
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    close(fd);
    return;
  }
#endif
  while (!HasEnded(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace platform
