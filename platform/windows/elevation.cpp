#include "platform/elevation.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>

#include "command_line.h"
#include "platform/spawn.h"
#include "wide_text.h"

namespace platform {

int RunElevated(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit) {
  if (!program.is_absolute()) return -1;
  // The parameters are quoted as CreateProcessW's command line would be;
  // the shell hands them to the program unread.
  std::wstring parameters;
  for (const auto& a : arguments) {
    if (!parameters.empty()) parameters += L' ';
    parameters += win::QuoteArgument(win::Widen(a));
  }
  std::wstring file = program.native();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  // A refusal (the customer chose No: ERROR_CANCELLED) or a failure.
  if (!ShellExecuteExW(&info) || reinterpret_cast<INT_PTR>(info.hInstApp) <= 32) return -1;
  if (!info.hProcess) return -1;  // no process of its own to wait for
  win::Handle process(info.hProcess);
  DWORD ms = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
  if (WaitForSingleObject(process.get(), ms) != WAIT_OBJECT_0) return kRunTimedOut;
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code) || (code & 0xC0000000u) == 0xC0000000u) return -1;
  return static_cast<int>(code);
}

bool RunningElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  win::Handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

}  // namespace platform
