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

// What an opened file is.
enum class FileKind { Missing, Regular, Other };
struct FileStatus {
  FileKind kind = FileKind::Missing;
  uint64_t size = 0;  // regular files only
};

// A file opened for reading, closed on destruction. It is opened without
// blocking, so a FIFO or a device put in its place cannot hold the caller;
// what it is and how large it is are asked of the open descriptor, so a
// path swapped for another file after the open changes neither the answer
// nor what is read.
class OpenedFile {
 public:
  explicit OpenedFile(const std::filesystem::path& path);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool valid() const { return fd_ >= 0; }
  // The system's error number of a failed open (ENOENT: no such file).
  int openError() const { return openError_; }
  // Kind and size of the opened file now (Missing when it is not open).
  FileStatus Status() const;
  // Appends what follows in the file to out until the end of the file or
  // until out holds max bytes, so that no more than max - out.size() bytes
  // are read whatever the file's size. False on a read error.
  bool ReadUpTo(size_t max, std::vector<uint8_t>& out) const;

 private:
  int fd_ = -1;
  int openError_ = 0;
};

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
