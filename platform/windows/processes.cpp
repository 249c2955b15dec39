#include "platform/processes.h"

#include <windows.h>

#include <tlhelp32.h>

#include "process_query.h"
#include "wide_text.h"

namespace platform {

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> out;
  win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == 0) continue;  // the idle process
    // Processes this user may not even query (other sessions, protected
    // system processes) are left out: they could not be ended either.
    win::Handle process = win::OpenToQuery(entry.th32ProcessID);
    if (!process || win::HasEnded(process.get())) continue;
    std::string name = win::Narrow(entry.szExeFile);
    if (name.empty()) continue;
    out.push_back({static_cast<int>(entry.th32ProcessID), std::move(name)});
  }
  return out;
}

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool CanTerminate(int pid) {
  win::Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  return static_cast<bool>(process);
}

bool TerminateProcess(int pid) {
  win::Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  return process && ::TerminateProcess(process.get(), 1) != 0;
}

void WaitForProcessExit(int pid) {
  win::Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (process) WaitForSingleObject(process.get(), INFINITE);
}

}  // namespace platform
