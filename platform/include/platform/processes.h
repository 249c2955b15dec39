// Processes by executable name: the single-instance rule, the owner-browser
// check and the tools all find programs this way.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
  int pid = 0;
  // Bare file name of the executable (no folder, no " (deleted)" suffix).
  std::string name;
};

// Every process whose executable this user may read. Processes whose
// executable cannot be resolved (other users, kernel threads) are left out:
// they could not be signalled either.
std::vector<ProcessEntry> ListProcesses();

int CurrentProcessId();

// True when this process may signal pid (the Windows "open with the
// terminate right" test).
bool CanTerminate(int pid);

// Ends pid at once (SIGKILL). True when the signal was delivered.
bool TerminateProcess(int pid);

// Blocks until pid has ended (its zombie counts as ended).
void WaitForProcessExit(int pid);

// Case-insensitive ASCII comparison of whole names.
bool SameProcessName(const std::string& a, const std::string& b);

}  // namespace platform
