#include "relative_files.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

namespace platform::win {

Handle OpenRelative(HANDLE folder, std::wstring_view name, const RelativeOpen& how, DWORD& error, bool* created) {
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder,
                             how.security ? how.security->lpSecurityDescriptor : nullptr);
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | (how.folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) |
                  (how.followLinks ? 0 : FILE_OPEN_REPARSE_POINT);
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  NTSTATUS r = NtCreateFile(&handle, how.access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                            how.share, how.disposition, options, nullptr, 0);
  if (r < 0) {
    error = RtlNtStatusToDosError(r);
    return {};
  }
  error = ERROR_SUCCESS;
  if (created) *created = status.Information == FILE_CREATED;
  return Handle(handle);
}

namespace {

// One rename of the open file to name under root (none: name is a whole
// NT path): with POSIX semantics where the system has them (Windows 10
// 1809: a file open with delete sharing is replaced too), else classic.
DWORD Rename(HANDLE file, HANDLE root, std::wstring_view name) {
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  name.copy(info->FileName, name.size());
  constexpr DWORD kReplace = 0x1;                                             // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
  constexpr DWORD kPosix = 0x2;                                               // FILE_RENAME_FLAG_POSIX_SEMANTICS
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
  info->Flags = kReplace | kPosix;
  if (SetFileInformationByHandle(file, kRenameInfoEx, info, static_cast<DWORD>(buffer.size()))) return ERROR_SUCCESS;
  info->Flags = 0;
  info->ReplaceIfExists = TRUE;
  if (SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) return ERROR_SUCCESS;
  return GetLastError();
}

// The NT path of the held folder, asked of its handle: where the folder is
// now, whatever path it was opened by.
std::wstring NtPathOf(HANDLE folder) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD n = GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      // \\?\C:\... and \\?\UNC\... become \??\C:\... and \??\UNC\...
      if (path.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + path.substr(4);
      return {};
    }
    path.resize(n);
  }
  return {};
}

}  // namespace

DWORD RenameInto(HANDLE file, HANDLE folder, std::wstring_view name) {
  DWORD error = Rename(file, folder, name);
  if (error != ERROR_INVALID_PARAMETER) return error;
  // A system that takes no root for a rename (Wine) gets the folder's whole
  // path, read from its handle; never the bare name, which it would take
  // as relative to the current folder.
  std::wstring folderPath = NtPathOf(folder);
  if (folderPath.empty()) return error;
  return Rename(file, nullptr, folderPath + L"\\" + std::wstring(name));
}

DWORD DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) ? ERROR_SUCCESS
                                                                                                 : GetLastError();
}

DWORD DeleteRelative(HANDLE folder, std::wstring_view name) {
  DWORD error = 0;
  Handle file =
      OpenRelative(folder, name, {DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN}, error);
  if (!file) return error;
  return DeleteOnClose(file.get());
}

}  // namespace platform::win
