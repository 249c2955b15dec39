// Whole-file reads and line appends without buffering surprises.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ReadResult { Ok, Missing, Unreadable };

// Reads the whole file; Missing when it does not exist.
ReadResult ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& out);

// File size, or -1 when the file does not exist or is not a regular file.
long long FileSize(const std::filesystem::path& path);

// What a path names (symbolic links followed).
enum class FileKind { Missing, Regular, Other };
struct FileStatus {
  FileKind kind = FileKind::Missing;
  uint64_t size = 0;  // regular files only
};
FileStatus StatFile(const std::filesystem::path& path);

// Fills `into` from the start of a regular file; ShortRead when the file
// holds fewer bytes. The file is opened without blocking, so a FIFO or
// device put in its place fails with OpenFailed instead of holding the
// caller.
enum class ExactReadResult { Ok, OpenFailed, ShortRead };
ExactReadResult ReadRegularFile(const std::filesystem::path& path, std::span<uint8_t> into);

// Appends bytes to the file in one write (creating it), so concurrent writers
// never interleave inside a line. Returns 0 or the system's error number.
int AppendToFile(const std::filesystem::path& path, std::string_view bytes);

// Creates a file that must not exist yet and writes the bytes. ownerOnly
// gives it mode 0600 from the moment it exists, so no other account can
// open it even briefly; otherwise the usual 0666 under the umask. Returns 0
// or the system's error number (the file is removed again after a failed
// write).
int CreateNewFile(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly);

// Deletes a file. Returns 0 or the system's error number.
int DeleteFile(const std::filesystem::path& path);

}  // namespace platform

namespace platform {

// The regular file in folder whose name equals name without regard to case
// (an exact match first), or nothing.
std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder, const std::string& name);

}  // namespace platform
