/*
 * Reads, measures, creates, extends and deletes files, and looks up a file in a folder by a looser
 * name match. The writing functions share WriteAll and return 0 or an error number. OpenedFile
 * keeps one descriptor, so its status and content come from the same file even if the path is
 * replaced meanwhile.
 */
#include "platform/files.h"

#include "platform/processes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace platform {

ReadResult ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      out.clear();
      return ReadResult::Unreadable;
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  close(fd);
  return ReadResult::Ok;
}

long long FileSize(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

// O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. openError_ is worked out
// from fd_, so fd_ must be declared before it in the class.
OpenedFile::OpenedFile(const std::filesystem::path& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)), openError_(fd_ < 0 ? errno : 0) {}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) close(fd_);
}

FileStatus OpenedFile::Status() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return {FileKind::Other, 0};
  return {FileKind::Regular, static_cast<uint64_t>(st.st_size)};
}

// max bounds the whole of out, bytes already there included: with 10 held and a max of 100, at
// most 90 are added. Reading goes on from the descriptor's position, so a second call continues
// where the first stopped.
bool OpenedFile::ReadUpTo(size_t max, std::vector<uint8_t>& out) const {
  constexpr size_t kChunk = 65536;
  if (fd_ < 0) return false;
  while (out.size() < max) {
    const size_t before = out.size();
    out.resize(before + std::min(kChunk, max - before));
    ssize_t n = read(fd_, out.data() + before, out.size() - before);
    // errno is saved here because the resize may change it.
    const int error = errno;
    out.resize(before + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) break;
    if (n < 0 && error != EINTR) return false;
  }
  return true;
}

namespace {

// Writes every byte, retrying interrupted writes: 0 or the error number.
int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int AppendToFile(const std::filesystem::path& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int result = WriteAll(fd, bytes);
  close(fd);
  return result;
}

int CreateNewFile(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, ownerOnly ? 0600 : 0666);
  if (fd < 0) return errno;
  int result = WriteAll(fd, bytes);
  if (close(fd) != 0 && result == 0) result = errno;
  // O_EXCL means this call made the file, so a half-written one can be removed without losing
  // earlier content.
  if (result != 0) unlink(path.c_str());
  return result;
}

int DeleteFile(const std::filesystem::path& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace platform

namespace platform {

std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(folder / name, ec)) return folder / name;
  // Without an exact match, the first entry that matches in directory order is taken, and that
  // order is not fixed. A folder that cannot be read gives no result.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (SameProcessName(it->path().filename().string(), name) && it->is_regular_file(ec)) return it->path();
  }
  return std::nullopt;
}

}  // namespace platform
