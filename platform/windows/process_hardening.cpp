#include "platform/process_hardening.h"

#include <windows.h>

#include <aclapi.h>

#include <string>

#include "security.h"

namespace platform {
namespace {

// The policies that cost the agent nothing: handles used after closing fault
// at once, no legacy extension DLLs (AppInit and the like) load into it, no
// images from remote shares or of low integrity, and system DLLs are found
// in System32 before the program's folder.
bool SetMitigations() {
  using SetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
  auto set = reinterpret_cast<SetPolicy>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetProcessMitigationPolicy")));
  if (!set) return true;  // before Windows 8: nothing to set
  bool ok = true;
  PROCESS_MITIGATION_STRICT_HANDLE_CHECK_POLICY handles{};
  handles.RaiseExceptionOnInvalidHandleReference = 1;
  handles.HandleExceptionsPermanentlyEnabled = 1;
  ok = set(ProcessStrictHandleCheckPolicy, &handles, sizeof handles) && ok;
  PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY extensions{};
  extensions.DisableExtensionPoints = 1;
  ok = set(ProcessExtensionPointDisablePolicy, &extensions, sizeof extensions) && ok;
  PROCESS_MITIGATION_IMAGE_LOAD_POLICY images{};
  images.NoRemoteImages = 1;
  images.NoLowMandatoryLabelImages = 1;
  images.PreferSystem32Images = 1;
  ok = set(ProcessImageLoadPolicy, &images, sizeof images) && ok;
  return ok;
}

// No crash dialog and no error report with a dump of the memory: the
// program just ends.
bool NoCrashReports() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  using SetFlags = HRESULT(WINAPI*)(DWORD);
  auto setFlags = reinterpret_cast<SetFlags>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WerSetFlags")));
  constexpr DWORD kNoUi = 0x20;  // WER_FAULT_REPORTING_NO_UI
  if (setFlags) setFlags(kNoUi);
  HMODULE wer = LoadLibraryExW(L"wer.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!wer) return true;  // no error reporting on this system
  using Exclude = HRESULT(WINAPI*)(PCWSTR, BOOL);
  auto exclude = reinterpret_cast<Exclude>(reinterpret_cast<void*>(GetProcAddress(wer, "WerAddExcludedApplication")));
  bool ok = true;
  if (exclude) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    ok = n > 0 && SUCCEEDED(exclude(path.c_str(), FALSE));
  }
  FreeLibrary(wer);
  return ok;
}

// The process's own access list: other processes of the same user may see
// it, wait for it and end it, but not read or write its memory, start
// threads in it, duplicate its handles or change this list (OWNER RIGHTS
// takes the owner's implied right to do so). LocalSystem keeps every right;
// an administrator with the debug privilege still can.
bool RestrictProcessAccess() {
  const win::Sid& user = win::CurrentUser();
  win::Sid system(SECURITY_MAX_SID_SIZE), ownerRights(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(system.size());
  if (user.empty() || !CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &size)) return false;
  size = static_cast<DWORD>(ownerRights.size());
  if (!CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, ownerRights.data(), &size)) return false;
  constexpr DWORD kOthers = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE;
  EXPLICIT_ACCESSW entries[3] = {};
  PSID sids[3] = {win::AsSid(user), win::AsSid(ownerRights), win::AsSid(system)};
  DWORD masks[3] = {kOthers, kOthers | READ_CONTROL, PROCESS_ALL_ACCESS};
  for (int i = 0; i < 3; ++i) {
    entries[i].grfAccessPermissions = masks[i];
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = NO_INHERITANCE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  if (SetEntriesInAclW(3, entries, nullptr, &acl) != ERROR_SUCCESS) return false;
  DWORD r =
      SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  return r == ERROR_SUCCESS;
}

}  // namespace

bool AllowLockedMemory(std::size_t bytes) {
  SIZE_T minimum = 0, maximum = 0;
  if (!GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum)) return false;
  // Room for the locked bytes, their guard pages and what the process
  // itself keeps in its working set.
  const SIZE_T more = bytes + 4 * 65536;
  return SetProcessWorkingSetSize(GetCurrentProcess(), minimum + more, maximum + more) != 0;
}

bool HardenProcess() {
  bool ok = NoCrashReports();
  // DLLs come from System32 and the program's folder, never the current one.
  ok = SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR) && ok;
  ok = SetMitigations() && ok;
  ok = RestrictProcessAccess() && ok;
  return ok;
}

}  // namespace platform
