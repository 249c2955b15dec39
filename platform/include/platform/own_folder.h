// A folder of the running user, held open by its descriptor: every file is
// read from and written into the folder that was checked, never into
// whatever its path names later (another account cannot swap a file or the
// folder in between).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

// What a folder may allow other accounts when it is opened.
enum class FolderSharing {
  None,      // no access at all for the group or others (mode 0700)
  ReadOnly,  // group and others may at most read and enter it
};

// Who owns an opened file and its permission bits.
struct FileAccess {
  uint32_t ownerUid = 0;
  uint32_t mode = 0;  // the permission bits (07777)
};

// An exclusive lock (flock) on a file, held by its open descriptor until
// the object goes.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  int fd_ = -1;
};

class OwnFolder {
 public:
  // Opens the folder (a symbolic link is not followed), creating it and
  // each missing parent with mode 0700 when it does not exist. Refused,
  // with error naming the folder and why: not a folder, owned by another
  // user, or more open to others than `sharing` allows.
  static std::optional<OwnFolder> Open(const std::filesystem::path& path, FolderSharing sharing, std::string& error);

  // Open for a folder a user keeps for this system's programs (the tray's
  // and the agent's ZYN folder), which an earlier program may have made
  // under a umask such as 002: a folder of this user that the group may use
  // more than `sharing` allows is tightened first (chmod), and notice says
  // so (empty when nothing changed). What Open refuses otherwise stays
  // refused: another user's folder, or one that others may change.
  static std::optional<OwnFolder> OpenTightened(const std::filesystem::path& path, FolderSharing sharing,
                                                std::string& notice, std::string& error);

  // The same for a folder inside this one.
  std::optional<OwnFolder> Sub(const std::string& name, FolderSharing sharing, std::string& error) const;

  // Replaces (or creates) the file in one step: the bytes go into a new
  // file of the given mode beside it, which is then renamed over `name`,
  // so a reader sees the old file or the new one. 0 or the error number.
  int WriteFile(const std::string& name, std::string_view bytes, uint32_t mode) const;

  // Reads a regular file of at most maxBytes (a larger one is Unreadable)
  // and reports from the opened file who owns it.
  ReadResult ReadFile(const std::string& name, std::vector<uint8_t>& out, size_t maxBytes,
                      FileAccess* access = nullptr) const;

  // Deletes a file in the folder. 0 or the error number (ENOENT included).
  int Remove(const std::string& name) const;

  // Waits for an exclusive lock on the file `name` (made 0600 when missing).
  std::optional<FileLock> Lock(const std::string& name, std::string& error) const;

  const std::filesystem::path& Path() const { return path_; }
  // Whether Open or Sub made the folder just now.
  bool Created() const { return created_; }

  OwnFolder(OwnFolder&& other) noexcept;
  OwnFolder& operator=(OwnFolder&& other) noexcept;
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  ~OwnFolder();

 private:
  OwnFolder(int fd, std::filesystem::path path, bool created) : fd_(fd), path_(std::move(path)), created_(created) {}
  int fd_ = -1;
  std::filesystem::path path_;
  bool created_ = false;
};

// Reads the whole file like ReadFile and reports, from the opened file, its
// owner and permission bits (for a settings file that others must not be
// able to change).
ReadResult ReadFileWithAccess(const std::filesystem::path& path, std::vector<uint8_t>& out, FileAccess& access);

// The owner and permission bits of what the path names (links followed).
std::optional<FileAccess> AccessOf(const std::filesystem::path& path);

// Why another account could swap the folder at path (or what is in it) for
// its own, or an empty text: every folder above it that exists, up to home
// where the path lies below it (else up to the root), both as written and
// with its links resolved, must belong to the running user or to root and
// be writable by no one else unless it is sticky (as /tmp is).
std::string FoldersAboveProblem(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);

}  // namespace platform
