/*
 * Keeps a folder open by descriptor and reaches the files and folders in it relative to that
 * descriptor, so renaming or replacing the folder's path does not redirect the work. Open and
 * MakeTemporary obtain the first descriptor from a path; Below walks down from it, and MakeFolder
 * and BelowSiblingLink finish through Below, so its checks hold for them too. Calls that yield a
 * folder explain a failure in error, while LinkFile and WriteNewFile return 0 or an errno value.
 * Each object owns its descriptor, and a temporary folder is also emptied and removed on release.
 */
#include "platform/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// O_NOFOLLOW guards only the last component of a path, which is why Below opens one name at a
// time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Problem(const std::filesystem::path& path, const std::string& why) { return path.string() + ": " + why; }

// Opens (dirFd, name) as a folder without following a link and checks that
// the running user owns it: the descriptor or -1 with error set.
int OpenOwned(int dirFd, const std::string& name, const std::filesystem::path& shown, std::string& error) {
  int fd = openat(dirFd, name.c_str(), kFolderFlags);
  if (fd < 0) {
    // Asked only to word the message: the error of the failed open does not by itself say that the
    // name is a link.
    struct stat st {};
    bool link = fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    error = Problem(shown, link ? "a symbolic link, not followed" : std::strerror(errno));
    return -1;
  }
  struct stat st {};
  // Checked on the open descriptor, not by name, so the folder tested is the one that will be
  // used.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    error = Problem(shown, "belongs to another user");
    close(fd);
    return -1;
  }
  return fd;
}

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool OwnRegular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == geteuid(); }

}  // namespace

std::optional<HeldFolder> HeldFolder::Open(const std::filesystem::path& start, std::string& error) {
  // Unlike kFolderFlags this follows a link, so start may itself be one; the owner checked is that
  // of the folder reached.
  int fd = open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = Problem(start, std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    error = Problem(start, "belongs to another user");
    close(fd);
    return std::nullopt;
  }
  return HeldFolder(fd, start, false);
}

std::optional<HeldFolder> HeldFolder::MakeTemporary(const std::filesystem::path& parent, std::string& error) {
  std::string pattern = (parent / ".work-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {  // mode 0700
    error = Problem(parent, std::string("cannot make a private folder: ") + std::strerror(errno));
    return std::nullopt;
  }
  std::filesystem::path path(name.data());
  int fd = open(path.c_str(), kFolderFlags);
  if (fd < 0) {
    // The message is made before rmdir, which could change errno.
    error = Problem(path, std::strerror(errno));
    rmdir(path.c_str());
    return std::nullopt;
  }
  return HeldFolder(fd, path, true);
}

std::optional<HeldFolder> HeldFolder::MakeTemporaryInside(std::string& error) const {
  auto made = MakeTemporary(path_, error);
  if (!made) return std::nullopt;
  // Made by path: it must be the folder of that name in this one.
  struct stat here {
  }, there{};
  std::string name = made->path_.filename().string();
  // mkdtemp went by path_, which may by now lead elsewhere than fd_. Equal device and inode
  // numbers prove that both name the same folder.
  if (fstatat(fd_, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0 || fstat(made->fd_, &there) != 0 ||
      here.st_dev != there.st_dev || here.st_ino != there.st_ino) {
    error = Problem(made->path_, "not the folder made in " + path_.string());
    made->temporary_ = false;  // not ours to delete
    return std::nullopt;
  }
  return made;
}

std::optional<HeldFolder> HeldFolder::Below(const std::filesystem::path& relative, std::string& error) const {
  if (relative.is_absolute()) {
    error = Problem(relative, "not below " + path_.string());
    return std::nullopt;
  }
  // The walk closes each folder it leaves, so it starts from a copy and fd_ stays open. For "a/b"
  // it opens a, closes the copy, opens b and closes a; an empty path or "." returns the copy
  // itself.
  int current = dup(fd_);
  if (current < 0) {
    error = Problem(path_, std::strerror(errno));
    return std::nullopt;
  }
  std::filesystem::path shown = path_;
  for (const auto& part : relative) {
    std::string name = part.string();
    // A trailing slash yields an empty last part: "a/b/" gives a, b and "".
    if (name.empty() || name == ".") continue;
    shown /= part;
    if (!PlainName(name)) {
      error = Problem(shown, "not below " + path_.string());
      close(current);
      return std::nullopt;
    }
    int next = OpenOwned(current, name, shown, error);
    close(current);
    if (next < 0) return std::nullopt;
    current = next;
  }
  return HeldFolder(current, shown, false);
}

std::optional<HeldFolder> HeldFolder::BelowSiblingLink(const std::string& name, std::string& error) const {
  if (!PlainName(name)) {
    error = Problem(path_ / name, "not a folder name");
    return std::nullopt;
  }
  struct stat st {};
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = Problem(path_ / name, std::strerror(errno));
    return std::nullopt;
  }
  // A link is accepted only when its target is a plain name in this same folder: "v2" passes,
  // "../v2" and "/v2" do not. Below opens the target without following links, so a link to a
  // second link fails.
  if (!S_ISLNK(st.st_mode)) return Below(name, error);
  char target[256] = {};
  ssize_t n = readlinkat(fd_, name.c_str(), target, sizeof target - 1);
  std::string sibling = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  if (!PlainName(sibling)) {
    error = Problem(path_ / name, "a link that leads out of " + path_.string());
    return std::nullopt;
  }
  return Below(sibling, error);
}

std::optional<HeldFolder> HeldFolder::MakeFolder(const std::string& name, std::string& error) const {
  if (!PlainName(name)) {
    error = Problem(path_ / name, "not a folder name");
    return std::nullopt;
  }
  // A name that already exists is no error here, because Below then refuses it unless it is a real
  // folder of this user. An existing folder keeps its mode.
  if (mkdirat(fd_, name.c_str(), 0700) != 0 && errno != EEXIST) {
    error = Problem(path_ / name, std::string("cannot make the folder: ") + std::strerror(errno));
    return std::nullopt;
  }
  return Below(name, error);
}

bool HeldFolder::ReadFile(const std::string& name, std::string& out, size_t maxBytes) const {
  out.clear();
  if (!PlainName(name)) return false;
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which OwnRegular
  // then refuses.
  int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && OwnRegular(st) && static_cast<unsigned long long>(st.st_size) <= maxBytes;
  char chunk[4096];
  while (ok) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(chunk, static_cast<size_t>(n));
    // Counted again because the file can grow after fstat. With maxBytes 5000, a first chunk of
    // 4096 passes and a second full one makes 8192, which fails and empties out.
    ok = out.size() <= maxBytes;
  }
  close(fd);
  if (!ok) out.clear();
  return ok;
}

HeldFolder::Entry HeldFolder::FileEntry(const std::string& name) const {
  struct stat st {};
  // Missing means ENOENT alone; links, folders, files of other users and failed lookups all come
  // back as Other.
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Entry::Missing : Entry::Other;
  return OwnRegular(st) ? Entry::OwnFile : Entry::Other;
}

int HeldFolder::LinkFile(const std::string& name, const HeldFolder& to, const std::string& toName) const {
  if (!PlainName(name) || !PlainName(toName)) return EINVAL;
  struct stat before {};
  if (fstatat(fd_, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!OwnRegular(before)) return EPERM;
  // Without AT_SYMLINK_FOLLOW a link swapped in meanwhile would be linked
  // as a link, which the check below refuses.
  if (linkat(fd_, name.c_str(), to.fd_, toName.c_str(), 0) != 0) return errno;
  struct stat linked {};
  // The new name must be the very inode examined before linking; otherwise it is taken away again.
  if (fstatat(to.fd_, toName.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 || !OwnRegular(linked) ||
      linked.st_dev != before.st_dev || linked.st_ino != before.st_ino) {
    unlinkat(to.fd_, toName.c_str(), 0);
    return EPERM;
  }
  return 0;
}

// Two hard links to one file compare equal, as after LinkFile; a name that cannot be looked up
// gives false.
bool HeldFolder::SameFile(const std::string& name, const HeldFolder& other, const std::string& otherName) const {
  struct stat a {
  }, b{};
  return fstatat(fd_, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstatat(other.fd_, otherName.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

int HeldFolder::WriteNewFile(const std::string& name, std::string_view bytes) const {
  if (!PlainName(name)) return EINVAL;
  // O_EXCL makes an existing name fail with EEXIST, so the unlinkat below can only concern a file
  // created by this call.
  int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int result = 0;
  size_t done = 0;
  while (result == 0 && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing becomes EIO, since the loop would otherwise never end. A short
    // write continues at done: 4096 of 10000 bytes leaves 5904 for the next turn.
    if (n <= 0) result = n < 0 ? errno : EIO;
    if (n > 0) done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0 && result == 0) result = errno;
  if (result != 0) unlinkat(fd_, name.c_str(), 0);
  return result;
}

void HeldFolder::Release() {
  if (fd_ < 0) return;
  if (temporary_) {
    // A flat folder of this program's own files (and whatever a tool it ran
    // left beside them).
    if (int listFd = dup(fd_); listFd >= 0) {
      // On success the stream owns listFd and closedir closes it, which is why a copy was made:
      // fd_ is still needed for unlinkat.
      if (DIR* dir = fdopendir(listFd)) {
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir))
          if (PlainName(entry->d_name)) names.emplace_back(entry->d_name);
        closedir(dir);
        // Names are collected first, so that the folder does not change while readdir walks it.
        for (const auto& n : names) unlinkat(fd_, n.c_str(), 0);
      } else {
        close(listFd);
      }
    }
    // rmdir removes only an empty folder, so nothing with content is lost at this path.
    rmdir(path_.c_str());
  }
  close(fd_);
  fd_ = -1;
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), temporary_(other.temporary_) {
  // With -1 the source's Release returns at once, so its copied temporary_ flag cannot delete the
  // folder now owned here.
  other.fd_ = -1;
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    // Lets go of the old folder first, deleting it if temporary; the self-assignment test keeps an
    // object from deleting its own.
    Release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    temporary_ = other.temporary_;
    other.fd_ = -1;
  }
  return *this;
}

HeldFolder::~HeldFolder() { Release(); }

}  // namespace platform
