#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/processes.h"
#include "security.h"
#include "wide_text.h"

// The header's DeleteFile is ours, not the Win32 macro.
#undef DeleteFile

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenForReading(const std::filesystem::path& path, DWORD flags = 0) {
  return CreateFileW(win::ExtendedPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

ReadResult MissingOrUnreadable(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::Missing : ReadResult::Unreadable;
}

bool IsRegular(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Writes every byte: 0 or the error number.
int WriteAll(HANDLE file, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &n, nullptr)) return win::ErrnoFromWin32(GetLastError());
    if (n == 0) return EIO;
    done += n;
  }
  return 0;
}

HANDLE FromFd(int fd) { return LongToHandle(fd); }

}  // namespace

ReadResult ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  out.clear();
  win::Handle file(OpenForReading(path));
  if (!file) return MissingOrUnreadable(GetLastError());
  uint8_t chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) {
      out.clear();
      return ReadResult::Unreadable;
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return ReadResult::Ok;
}

long long FileSize(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(win::ExtendedPath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return static_cast<long long>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// Kernel handles fit in 32 bits (and -1 stays the invalid one), so the
// descriptor member carries the handle.
OpenedFile::OpenedFile(const std::filesystem::path& path) {
  HANDLE h = OpenForReading(path, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) {
    openError_ = win::ErrnoFromWin32(GetLastError());
    return;
  }
  fd_ = HandleToLong(h);
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) CloseHandle(FromFd(fd_));
}

FileStatus OpenedFile::Status() const {
  if (fd_ < 0) return {};
  HANDLE file = FromFd(fd_);
  if (!IsRegular(file)) return {FileKind::Other, 0};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return {};
  return {FileKind::Regular, static_cast<uint64_t>(size.QuadPart)};
}

bool OpenedFile::ReadUpTo(size_t max, std::vector<uint8_t>& out) const {
  constexpr size_t kChunk = 65536;
  if (fd_ < 0) return false;
  while (out.size() < max) {
    const size_t before = out.size();
    out.resize(before + std::min<size_t>(kChunk, max - before));
    DWORD n = 0;
    BOOL ok = ::ReadFile(FromFd(fd_), out.data() + before, static_cast<DWORD>(out.size() - before), &n, nullptr);
    out.resize(before + (ok ? n : 0));
    if (!ok) return GetLastError() == ERROR_HANDLE_EOF;
    if (n == 0) break;
  }
  return true;
}

int AppendToFile(const std::filesystem::path& path, std::string_view bytes) {
  // Append-only access: every write goes to the end of the file, in one piece.
  win::PrivateSecurity security;
  win::Handle file(CreateFileW(win::ExtendedPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ,
                               security.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return win::ErrnoFromWin32(GetLastError());
  return WriteAll(file.get(), bytes);
}

int CreateNewFile(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly) {
  // Owner only: the file carries its private access list from the moment
  // it exists; otherwise it inherits its folder's.
  win::PrivateSecurity security;
  if (ownerOnly && !security.valid()) return EACCES;
  std::wstring wide = win::ExtendedPath(path);
  // A reparse point in the file's place makes CREATE_NEW fail like O_NOFOLLOW.
  win::Handle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, ownerOnly ? security.attributes() : nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return win::ErrnoFromWin32(GetLastError());
  int result = WriteAll(file.get(), bytes);
  file.Reset();
  if (result != 0) DeleteFileW(wide.c_str());
  return result;
}

int DeleteFile(const std::filesystem::path& path) {
  return DeleteFileW(win::ExtendedPath(path).c_str()) ? 0 : win::ErrnoFromWin32(GetLastError());
}

std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ec;
  std::filesystem::path exact = folder / win::Widen(name);
  if (std::filesystem::is_regular_file(exact, ec)) return exact;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (SameProcessName(win::Narrow(it->path().filename().native()), name) && it->is_regular_file(ec))
      return it->path();
  }
  return std::nullopt;
}

}  // namespace platform
