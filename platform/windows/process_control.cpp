#include "platform/process_control.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>

#include "platform/processes.h"
#include "process_query.h"
#include "security.h"
#include "wide_text.h"

namespace platform {
namespace {

uint64_t CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::optional<UserId> OwnerOf(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  win::Handle token(raw);
  auto user = win::UserOfToken(token.get());
  if (!user) return std::nullopt;
  return win::UserIdOf(win::AsSid(*user));
}

// The bare file name of the process's image, asked of the process itself.
std::optional<std::string> ImageName(HANDLE process) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
      path.resize(size);
      auto slash = path.find_last_of(L"\\/");
      return win::Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    path.resize(path.size() * 4);
  }
  return std::nullopt;
}

BOOL CALLBACK PostClose(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(pid)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// Asks the process to close the way a user would: WM_CLOSE to each of its
// top-level windows (a program without windows is not asked).
void AskToClose(int pid) { EnumWindows(PostClose, static_cast<LPARAM>(pid)); }

bool WaitForExit(HANDLE process, std::chrono::milliseconds limit) {
  auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
  return WaitForSingleObject(process, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

}  // namespace

std::optional<std::vector<OwnedProcess>> ListOwnedProcesses() {
  win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  std::vector<OwnedProcess> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == 0) continue;
    win::Handle process = win::OpenToQuery(entry.th32ProcessID);
    if (!process || win::HasEnded(process.get())) continue;
    auto owner = OwnerOf(process.get());
    std::string name = win::Narrow(entry.szExeFile);
    if (!owner || name.empty()) continue;
    out.push_back({static_cast<int>(entry.th32ProcessID), std::move(name), *owner, CreationTime(process.get())});
  }
  return out;
}

UserId RealUserId() { return win::UserIdOf(win::AsSid(win::CurrentUser())); }

UserId EffectiveUserId() { return RealUserId(); }

EndResult EndProcess(const OwnedProcess& target, std::chrono::milliseconds grace, std::chrono::milliseconds killWait) {
  constexpr DWORD kRights = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE;
  win::Handle process(OpenProcess(kRights, FALSE, static_cast<DWORD>(target.pid)));
  bool mayTerminate = static_cast<bool>(process);
  if (!process) {
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER) return EndResult::Gone;  // no such process
    if (error != ERROR_ACCESS_DENIED) return EndResult::Failed;
    // Still tell another program under a reused pid from a refusal.
    process.Reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(target.pid)));
    if (!process) return EndResult::Refused;
  }
  // The handle pins the process: if what it names now is not the program
  // that was listed (another image, owner or start), the listed one has
  // ended and its pid was given to another process.
  if (win::HasEnded(process.get())) return EndResult::Gone;
  auto name = ImageName(process.get());
  auto owner = OwnerOf(process.get());
  if (!name || !SameProcessName(*name, target.name) || !owner || *owner != target.owner) return EndResult::Gone;
  if (target.started != 0 && CreationTime(process.get()) != target.started) return EndResult::Gone;
  if (!mayTerminate) return EndResult::Refused;

  AskToClose(target.pid);
  if (WaitForExit(process.get(), grace)) return EndResult::Ended;
  if (!::TerminateProcess(process.get(), 1)) return win::HasEnded(process.get()) ? EndResult::Ended : EndResult::Failed;
  return WaitForExit(process.get(), killWait) ? EndResult::Ended : EndResult::Failed;
}

}  // namespace platform
