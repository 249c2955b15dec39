#include "platform/own_folder.h"

#include "user_private_group.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0700;

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Checks the opened folder; an empty text when it may be used.
std::string FolderProblem(int fd, const std::filesystem::path& path, FolderSharing sharing) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return path.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return path.string() + " is not a folder";
  if (st.st_uid != geteuid())
    return path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + "); use a folder of your own";
  // None refuses any group or other bit, while the alternative refuses just their write bits. Mode
  // 0755 fails the first (0755 & 077 = 055) and passes the second (0755 & 022 = 0).
  mode_t forbidden = sharing == FolderSharing::None ? 077 : 022;
  if ((st.st_mode & forbidden) != 0)
    return path.string() + " is open to other users (mode " + Octal(st.st_mode) + "); use a folder only you can " +
           (sharing == FolderSharing::None ? "open (chmod 700)" : "change (chmod 755)");
  return {};
}

std::string OpenProblem(int dirFd, const std::filesystem::path& name, const std::filesystem::path& path, int error) {
  struct stat st {};
  // Opening a link with O_NOFOLLOW and O_DIRECTORY may report either error, and ENOTDIR also comes
  // from a plain file, so the entry itself is examined. The error is handed in because this call
  // can change errno.
  if ((error == ELOOP || error == ENOTDIR) && fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return path.string() + " is a symbolic link; name the folder itself";
  if (error == ENOTDIR) return path.string() + " is not a folder";
  return "cannot open " + path.string() + ": " + std::strerror(error);
}

// Makes each missing parent of path with mode 0700 (the ones that exist are
// left as they are).
void MakeParents(const std::filesystem::path& path) {
  std::filesystem::path partial;
  auto parent = path.parent_path();
  // For /a/b/c this makes /a and /a/b; the last part is left to OpenOrMake.
  for (const auto& part : parent) {
    partial /= part;
    if (partial.empty() || partial == partial.root_path()) continue;
    // Stops without a report: the caller's own mkdirat then fails and gives the reason.
    if (mkdir(partial.c_str(), kFolderMode) != 0 && errno != EEXIST) return;
  }
}

// Opens (dirFd, name) as a folder, making it when it is missing: the
// descriptor or -1 with error set.
int OpenOrMake(int dirFd, const std::filesystem::path& name, const std::filesystem::path& shown, bool& created,
               std::string& error) {
  created = false;
  int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dirFd, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    if (dirFd == AT_FDCWD) MakeParents(name);
    // EEXIST means the folder appeared since the first open. It is then opened with created left
    // false and checked like one that was there before.
    if (mkdirat(dirFd, name.c_str(), kFolderMode) == 0)
      created = true;
    else if (errno != EEXIST) {
      error = "cannot create " + shown.string() + ": " + std::strerror(errno);
      return -1;
    }
    fd = openat(dirFd, name.c_str(), flags);
  }
  if (fd < 0) {
    error = OpenProblem(dirFd, name, shown, errno);
    return -1;
  }
  // A folder made here gets exactly 0700 whatever the umask, and the change
  // is checked like every other.
  if (created && fchmod(fd, kFolderMode) != 0) {
    error = "cannot set the mode of " + shown.string() + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// 0 or the error number.
int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that takes nothing would otherwise repeat for ever.
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

void WipeAndClear(std::vector<uint8_t>& bytes) {
  // explicit_bzero is not optimised away, as a plain memset before clear() could be.
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  bytes.clear();
}

// Appends to out, so callers clear it first; on failure it may hold part of the file. A file of
// exactly maxBytes is accepted.
ReadResult ReadOpened(int fd, std::vector<uint8_t>& out, size_t maxBytes, FileAccess* access) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > maxBytes)
    return ReadResult::Unreadable;
  if (access) *access = {static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_mode & 07777)};
  // Settings and keys pass through the chunk: it is wiped on the way out.
  uint8_t chunk[16384];
  ReadResult result = ReadResult::Ok;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = ReadResult::Unreadable;
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
    if (out.size() > maxBytes) {  // grew after the check
      result = ReadResult::Unreadable;
      break;
    }
  }
  explicit_bzero(chunk, sizeof chunk);
  return result;
}

// Takes from a folder of this user the group's access that sharing does
// not allow. A folder that others may use beyond sharing is left as it is,
// for Open to refuse. What was changed, or an empty text.
std::string TightenGroupAccess(const std::filesystem::path& path, FolderSharing sharing) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};  // missing (Open makes it 0700) or not a folder (Open says why)
  std::string notice;
  struct stat st {};
  const mode_t groupForbidden = sharing == FolderSharing::None ? 070 : 020;
  const mode_t othersForbidden = sharing == FolderSharing::None ? 007 : 002;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & othersForbidden) == 0 &&
      (st.st_mode & groupForbidden) != 0) {
    const mode_t tightened = st.st_mode & 07777 & ~groupForbidden;
    if (fchmod(fd, tightened) == 0)
      notice = path.string() + " was open to its group (mode " + Octal(st.st_mode) + "); changed to mode " +
               Octal(tightened);
  }
  close(fd);
  return notice;
}

}  // namespace

std::optional<OwnFolder> OwnFolder::OpenTightened(const std::filesystem::path& path, FolderSharing sharing,
                                                  std::string& notice, std::string& error) {
  notice = TightenGroupAccess(path, sharing);
  return Open(path, sharing, error);
}

std::optional<OwnFolder> OwnFolder::Open(const std::filesystem::path& path, FolderSharing sharing, std::string& error) {
  bool created = false;
  int fd = OpenOrMake(AT_FDCWD, path, path, created, error);
  if (fd < 0) return std::nullopt;
  if (std::string problem = FolderProblem(fd, path, sharing); !problem.empty()) {
    error = problem;
    close(fd);
    return std::nullopt;
  }
  return OwnFolder(fd, path, created);
}

std::optional<OwnFolder> OwnFolder::Sub(const std::string& name, FolderSharing sharing, std::string& error) const {
  // Only one plain component is allowed, so the name cannot step out of this folder. OpenOrMake
  // relies on this too, as it makes no parents below an open folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    error = "not a folder name: " + name;
    return std::nullopt;
  }
  bool created = false;
  int fd = OpenOrMake(fd_, name, path_ / name, created, error);
  if (fd < 0) return std::nullopt;
  if (std::string problem = FolderProblem(fd, path_ / name, sharing); !problem.empty()) {
    error = problem;
    close(fd);
    return std::nullopt;
  }
  return OwnFolder(fd, path_ / name, created);
}

// The content goes to a hidden neighbour first ("settings" is written as ".settings.new") and
// takes the final name once complete, so a reader finds the old file or the whole new one.
int OwnFolder::WriteFile(const std::string& name, std::string_view bytes, uint32_t mode) const {
  std::string partial = "." + name + ".new";
  // A partial file left by an interrupted run would make O_EXCL fail.
  unlinkat(fd_, partial.c_str(), 0);
  // Until fchmod sets the requested mode, only owner bits are given: 0644 starts as 0600.
  int fd = openat(fd_, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode & 0600));
  if (fd < 0) return errno;
  // The mode is set exactly (the umask may have narrowed it) and checked.
  int result = 0;
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0)
    result = errno;
  else
    result = WriteAll(fd, bytes);
  // Flushed before the rename, so that the new name does not reach the disk ahead of the content.
  if (result == 0 && fsync(fd) != 0) result = errno;
  if (close(fd) != 0 && result == 0) result = errno;
  if (result == 0 && renameat(fd_, partial.c_str(), fd_, name.c_str()) != 0) result = errno;
  if (result != 0) unlinkat(fd_, partial.c_str(), 0);
  return result;
}

ReadResult OwnFolder::ReadFile(const std::string& name, std::vector<uint8_t>& out, size_t maxBytes,
                               FileAccess* access) const {
  out.clear();
  // O_NONBLOCK lets a FIFO of this name open at once, after which ReadOpened refuses it as no
  // regular file.
  int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
  ReadResult result = ReadOpened(fd, out, maxBytes, access);
  close(fd);
  if (result != ReadResult::Ok) WipeAndClear(out);
  return result;
}

int OwnFolder::Remove(const std::string& name) const { return unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno; }

std::optional<FileLock> OwnFolder::Lock(const std::string& name, std::string& error) const {
  int fd = openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int result = fd < 0 ? errno : 0;
  while (result == 0 && flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) result = errno;
  if (result != 0) {
    if (fd >= 0) close(fd);
    error = "cannot lock " + (path_ / name).string() + ": " + std::strerror(result);
    return std::nullopt;
  }
  return FileLock(fd);
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), created_(other.created_) {
  // -1 leaves the descriptor with one owner; otherwise both destructors would close it.
  other.fd_ = -1;
}

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    created_ = other.created_;
    other.fd_ = -1;
  }
  return *this;
}

OwnFolder::~OwnFolder() {
  if (fd_ >= 0) close(fd_);
}

ReadResult ReadFileWithAccess(const std::filesystem::path& path, std::vector<uint8_t>& out, FileAccess& access) {
  out.clear();
  // There is no O_NOFOLLOW here, unlike in OwnFolder::ReadFile: a link is followed, and access
  // describes its target.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
  ReadResult result = ReadOpened(fd, out, static_cast<size_t>(1) << 20, &access);
  close(fd);
  if (result != ReadResult::Ok) WipeAndClear(out);
  return result;
}

std::optional<FileAccess> AccessOf(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileAccess{static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_mode & 07777)};
}

namespace {

// Why the folder `above` (one of those above the one in question) could be
// changed by another account, or an empty text; a missing one is made by
// the caller, and a link is judged by the folder that holds it. A folder
// the group may write counts as the user's alone when the group is the
// user's private group (umask 002 desktops make ~/.config so).
std::string AboveProblem(const std::filesystem::path& above, const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(above.c_str(), &st) != 0)
    return errno == ENOENT ? std::string() : above.string() + ": " + std::strerror(errno);
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return above.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + "), above " + path.string();
  mode_t othersWrite = st.st_mode & 022;
  if ((othersWrite & 020) != 0 && st.st_uid == geteuid() && linux_detail::IsUserPrivateGroup(st.st_gid, st.st_uid))
    othersWrite &= ~static_cast<mode_t>(020);
  if (!S_ISLNK(st.st_mode) && othersWrite != 0 && (st.st_mode & S_ISVTX) == 0)
    return above.string() + " may be changed by other users (mode " + Octal(st.st_mode) + "), above " + path.string();
  return {};
}

// Checks each folder above path up to stop (when path lies below it) or
// the root.
std::string ChainProblem(const std::filesystem::path& path, const std::filesystem::path& stop,
                         const std::filesystem::path& shown) {
  auto [end, _] = std::mismatch(stop.begin(), stop.end(), path.begin(), path.end());
  const bool below = !stop.empty() && end == stop.end();
  for (auto above = path.parent_path();; above = above.parent_path()) {
    if (std::string problem = AboveProblem(above, shown); !problem.empty()) return problem;
    if ((below && above == stop) || above == above.root_path() || above.empty()) return {};
  }
}

}  // namespace

std::string FoldersAboveProblem(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home) {
  std::error_code ec;
  const auto written = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return path.string() + ": " + ec.message();
  std::filesystem::path stop = home ? std::filesystem::absolute(*home, ec).lexically_normal() : std::filesystem::path();
  if (!stop.empty() && !stop.has_filename()) stop = stop.parent_path();
  if (std::string problem = ChainProblem(written, stop, path); !problem.empty()) return problem;
  // The same with every link resolved, from the deepest part that exists.
  auto existing = written;
  while (!std::filesystem::exists(existing, ec) && existing != existing.root_path()) existing = existing.parent_path();
  auto real = std::filesystem::canonical(existing, ec);
  if (ec) return {};
  auto realStop = home ? std::filesystem::weakly_canonical(stop, ec) : std::filesystem::path();
  return ChainProblem(existing == written ? real : real / "below", realStop, path);
}

}  // namespace platform
