#include "platform/file_identity.h"

#include <windows.h>

#include "wide_text.h"

namespace platform {
namespace {

// FILETIME counts 100 ns from 1601; the identity counts nanoseconds from 1970.
long long UnixNanoseconds(FILETIME t) {
  constexpr long long kEpochDifference = 116444736000000000LL;
  long long ticks = static_cast<long long>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (ticks - kEpochDifference) * 100;
}

}  // namespace

std::optional<std::string> FileIdentity(const std::filesystem::path& path) {
  win::Handle file(CreateFileW(win::ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      GetFileType(file.get()) != FILE_TYPE_DISK)
    return std::nullopt;
  uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index) + ":" + std::to_string(size) + ":" +
         std::to_string(UnixNanoseconds(info.ftLastWriteTime));
}

// A running program holds its lock file open without sharing (Firefox's
// parent.lock) or holds a byte-range lock on it.
bool LockedByAnotherProcess(const std::filesystem::path& path) {
  win::Handle file(CreateFileW(win::ExtendedPath(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return GetLastError() == ERROR_SHARING_VIOLATION;
  OVERLAPPED at{};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return GetLastError() == ERROR_LOCK_VIOLATION;
  UnlockFileEx(file.get(), 0, 1, 0, &at);
  return false;
}

}  // namespace platform
