// What tells one version of a file from another without reading it: the
// device, inode, size and modification time. A file that was replaced,
// rewritten or recreated at the same path gets another identity.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// "DEV:INODE:SIZE:MTIME_NS" of a regular file (symbolic links followed), or
// nothing when the path names no regular file.
std::optional<std::string> FileIdentity(const std::filesystem::path& path);

// True when another process holds a POSIX record lock (fcntl) on the file,
// the way a running Firefox holds its profile's .parentlock.
bool LockedByAnotherProcess(const std::filesystem::path& path);

}  // namespace platform
