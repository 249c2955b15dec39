#include "platform/own_folder.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>

#include <winternl.h>

#include "relative_files.h"
#include "security.h"
#include "wide_text.h"

namespace platform {
namespace {

using win::Handle;

// The folder is held without FILE_SHARE_DELETE: while it is open nobody can
// rename it, delete it or put another folder in its place (nor rename a
// folder above it), so every path formed from it names the checked folder.
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kFolderRights = READ_CONTROL | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE FromFd(int fd) { return LongToHandle(fd); }

// An object's owner and access list, read through its handle.
class ObjectSecurity {
 public:
  explicit ObjectSecurity(HANDLE object) {
    error_ = GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner_,
                             nullptr, &dacl_, nullptr, &descriptor_);
  }
  ~ObjectSecurity() {
    if (descriptor_) LocalFree(descriptor_);
  }
  ObjectSecurity(const ObjectSecurity&) = delete;
  ObjectSecurity& operator=(const ObjectSecurity&) = delete;

  bool valid() const { return error_ == ERROR_SUCCESS && owner_; }
  DWORD error() const { return error_; }
  PSID owner() const { return owner_; }
  const ACL* dacl() const { return dacl_; }  // null: no list, everyone has every right
  win::OthersAccess others(PSID alsoOwner = nullptr) const { return win::OthersAccessOf(dacl_, owner_, alsoOwner); }

 private:
  DWORD error_ = ERROR_INVALID_HANDLE;
  PSID owner_ = nullptr;
  PACL dacl_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(error);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
    message.pop_back();
  return win::Narrow(message);
}

// DOMAIN\name of an account, else its SID text.
std::string AccountName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use{};
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
    return win::Narrow(domainSize ? std::wstring(domain) + L"\\" + name : std::wstring(name));
  wchar_t* text = nullptr;
  std::string out = "unknown account";
  if (ConvertSidToStringSidW(sid, &text)) {
    out = win::Narrow(text);
    LocalFree(text);
  }
  return out;
}

// A symbolic link or junction: a reparse point that names another file (the
// system's other reparse points, such as cloud files, are the file itself).
// Unknown counts as a link.
bool IsLink(HANDLE object) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(object, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

std::string Shown(const std::filesystem::path& path) { return win::Narrow(path.native()); }

// The owner a folder of this user may have: the user, or the
// Administrators group when this user's token gives it what the user
// creates (an elevated administrator). No other group counts, whatever the
// token names as its default owner.
bool OwnedByThisUser(PSID owner) {
  if (win::SameSid(owner, win::AsSid(win::CurrentUser()))) return true;
  return win::IsAdministratorsGroup(owner) && win::IsAdministratorsGroup(win::AsSid(win::CurrentDefaultOwner()));
}

std::string OwnerProblem(PSID owner, const std::filesystem::path& path) {
  if (OwnedByThisUser(owner)) return {};
  return Shown(path) + " belongs to another user (" + AccountName(owner) + "); use a folder of your own";
}

std::string SharingProblem(win::OthersAccess others, FolderSharing sharing, const std::filesystem::path& path) {
  bool tooOpen = sharing == FolderSharing::None ? others.read || others.write : others.write;
  if (!tooOpen) return {};
  return Shown(path) + " is open to other users (its access list lets others " + (others.write ? "change" : "read") +
         " it); use a folder only you can " + (sharing == FolderSharing::None ? "open" : "change");
}

// Checks the opened folder; an empty text when it may be used.
std::string FolderProblem(HANDLE folder, const std::filesystem::path& path, FolderSharing sharing) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder, &info)) return Shown(path) + ": " + SystemMessage(GetLastError());
  if (IsLink(folder)) return Shown(path) + " is a symbolic link or junction; name the folder itself";
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Shown(path) + " is not a folder";
  ObjectSecurity security(folder);
  if (!security.valid())
    return "cannot read the access list of " + Shown(path) + ": " + SystemMessage(security.error());
  if (std::string problem = OwnerProblem(security.owner(), path); !problem.empty()) return problem;
  // The folder is this user's: entries for the user are the owner's too.
  return SharingProblem(security.others(win::AsSid(win::CurrentUser())), sharing, path);
}

bool CreateFolder(const std::wstring& path) {
  win::PrivateSecurity security(false, true);
  return security.valid() && CreateDirectoryW(path.c_str(), security.attributes());
}

// Makes each missing parent of path with the private access list (the ones
// that exist are left as they are).
void MakeParents(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path.parent_path()) {
    partial /= part;
    if (partial.empty() || partial == partial.root_path() || partial == partial.root_name()) continue;
    CreateFolder(win::ExtendedPath(partial));
  }
}

// Opens the folder, making it when it is missing: the handle or nothing
// with error set.
Handle OpenOrMake(const std::filesystem::path& path, bool mayMakeParents, bool& created, std::string& error) {
  created = false;
  std::wstring wide = win::ExtendedPath(path);
  auto open = [&] {
    return Handle(CreateFileW(wide.c_str(), kFolderRights, kFolderShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  Handle folder = open();
  DWORD openError = folder ? ERROR_SUCCESS : GetLastError();
  if (!folder && (openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND)) {
    if (mayMakeParents) MakeParents(path);
    if (CreateFolder(wide)) {
      created = true;
    } else if (DWORD e = GetLastError(); e != ERROR_ALREADY_EXISTS) {
      error = "cannot create " + Shown(path) + ": " + SystemMessage(e);
      return {};
    }
    folder = open();
    openError = folder ? ERROR_SUCCESS : GetLastError();
  }
  if (!folder) error = "cannot open " + Shown(path) + ": " + SystemMessage(openError);
  return folder;
}

// Where the system renames with classic semantics (before Windows 10 1809,
// and Wine), a file that a reader holds open cannot be replaced: readers
// hold it briefly, so the rename is tried again for a short while.
DWORD RenameWhenFree(HANDLE file, HANDLE folder, const std::wstring& name) {
  constexpr int kAttempts = 20;
  constexpr DWORD kPauseMs = 25;
  DWORD error = win::RenameInto(file, folder, name);
  for (int i = 1; i < kAttempts && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION); ++i) {
    Sleep(kPauseMs);
    error = win::RenameInto(file, folder, name);
  }
  return error;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:*?\"<>|") == std::string::npos;
}

// 0 or the error number.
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

void WipeAndClear(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) SecureZeroMemory(bytes.data(), bytes.size());
  bytes.clear();
}

FileAccess AccessFrom(const ObjectSecurity& security, uint32_t ownerBits) {
  return {win::UserIdOf(security.owner()), win::ModeBits(ownerBits, security.others())};
}

ReadResult ReadOpened(HANDLE file, std::vector<uint8_t>& out, size_t maxBytes, FileAccess* access) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return ReadResult::Unreadable;
  uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) return ReadResult::Unreadable;
  if (access) {
    ObjectSecurity security(file);
    if (!security.valid()) return ReadResult::Unreadable;
    *access = AccessFrom(security, 0600);
  }
  // Settings and keys pass through the chunk: it is wiped on the way out.
  uint8_t chunk[16384];
  ReadResult result = ReadResult::Ok;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
      result = ReadResult::Unreadable;
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
    if (out.size() > maxBytes) {  // grew after the check
      result = ReadResult::Unreadable;
      break;
    }
  }
  SecureZeroMemory(chunk, sizeof chunk);
  return result;
}

// Readers let a writer rename a new version over the file meanwhile, but
// not change it.
constexpr DWORD kReadShare = FILE_SHARE_READ | FILE_SHARE_DELETE;

// Opens a file for reading with its access list.
HANDLE OpenToRead(const std::filesystem::path& path, bool followLinks) {
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(win::ExtendedPath(path).c_str(), GENERIC_READ | READ_CONTROL, kReadShare, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

ReadResult MissingOrUnreadable(DWORD e) {
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ReadResult::Missing : ReadResult::Unreadable;
}

ReadResult OpenFailure() { return MissingOrUnreadable(GetLastError()); }

}  // namespace

std::optional<OwnFolder> OwnFolder::Open(const std::filesystem::path& path, FolderSharing sharing, std::string& error) {
  bool created = false;
  Handle folder = OpenOrMake(path, true, created, error);
  if (!folder) return std::nullopt;
  if (std::string problem = FolderProblem(folder.get(), path, sharing); !problem.empty()) {
    error = problem;
    return std::nullopt;
  }
  return OwnFolder(HandleToLong(folder.release()), path, created);
}

std::optional<OwnFolder> OwnFolder::Sub(const std::string& name, FolderSharing sharing, std::string& error) const {
  if (!IsPlainName(name)) {
    error = "not a folder name: " + name;
    return std::nullopt;
  }
  std::wstring wide = win::Widen(name);
  std::filesystem::path path = path_ / wide;
  // Looked up and made inside this folder's handle, as openat does.
  win::PrivateSecurity security(false, true);
  DWORD e = 0;
  bool created = false;
  Handle folder = win::OpenRelative(
      FromFd(fd_), wide, {kFolderRights, kFolderShare, FILE_OPEN_IF, true, false, security.attributes()}, e, &created);
  if (!folder) {
    error = e == ERROR_DIRECTORY ? Shown(path) + " is not a folder"
                                 : "cannot open " + Shown(path) + ": " + SystemMessage(e);
    return std::nullopt;
  }
  if (std::string problem = FolderProblem(folder.get(), path, sharing); !problem.empty()) {
    error = problem;
    return std::nullopt;
  }
  return OwnFolder(HandleToLong(folder.release()), path, created);
}

int OwnFolder::WriteFile(const std::string& name, std::string_view bytes, uint32_t mode) const {
  if (!IsPlainName(name)) return EINVAL;
  HANDLE self = FromFd(fd_);
  std::wstring partial = win::Widen("." + name + ".new");
  win::DeleteRelative(self, partial);
  // The new file carries its own access list from its first moment: the
  // user (with the system and administrators), and the Users group for
  // reading when the mode lets others read.
  win::PrivateSecurity security((mode & 044) != 0);
  if (!security.valid()) return EACCES;
  DWORD e = 0;
  Handle file = win::OpenRelative(self, partial,
                                  {GENERIC_WRITE | DELETE, 0, FILE_CREATE, false, false, security.attributes()}, e);
  if (!file) return win::ErrnoFromWin32(e);
  int result = WriteAll(file.get(), bytes);
  if (result == 0 && !FlushFileBuffers(file.get())) result = win::ErrnoFromWin32(GetLastError());
  if (result == 0) result = win::ErrnoFromWin32(RenameWhenFree(file.get(), self, win::Widen(name)));
  if (result != 0) win::DeleteOnClose(file.get());
  return result;
}

ReadResult OwnFolder::ReadFile(const std::string& name, std::vector<uint8_t>& out, size_t maxBytes,
                               FileAccess* access) const {
  out.clear();
  if (!IsPlainName(name)) return ReadResult::Unreadable;
  std::wstring wide = win::Widen(name);
  win::RelativeOpen how{GENERIC_READ | READ_CONTROL, kReadShare, FILE_OPEN};
  DWORD e = 0;
  Handle file = win::OpenRelative(FromFd(fd_), wide, how, e);
  if (!file) return MissingOrUnreadable(e);
  // A link is not followed; another kind of reparse point is the file
  // itself, read through the system's filter.
  if (IsLink(file.get())) return ReadResult::Unreadable;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    how.followLinks = true;
    file = win::OpenRelative(FromFd(fd_), wide, how, e);
    if (!file) return MissingOrUnreadable(e);
  }
  ReadResult result = ReadOpened(file.get(), out, maxBytes, access);
  if (result != ReadResult::Ok) WipeAndClear(out);
  return result;
}

int OwnFolder::Remove(const std::string& name) const {
  if (!IsPlainName(name)) return EINVAL;
  return win::ErrnoFromWin32(win::DeleteRelative(FromFd(fd_), win::Widen(name)));
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), created_(other.created_) {
  other.fd_ = -1;
}

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseHandle(FromFd(fd_));
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    created_ = other.created_;
    other.fd_ = -1;
  }
  return *this;
}

OwnFolder::~OwnFolder() {
  if (fd_ >= 0) CloseHandle(FromFd(fd_));
}

std::optional<OwnFolder> OwnFolder::OpenTightened(const std::filesystem::path& path, FolderSharing sharing,
                                                  std::string& notice, std::string& error) {
  // An access list has no group bits that a umask could have left open: the
  // folder is judged as Open judges it.
  notice.clear();
  return Open(path, sharing, error);
}

std::optional<FileLock> OwnFolder::Lock(const std::string& name, std::string& error) const {
  if (!IsPlainName(name)) {
    error = "not a file name: " + name;
    return std::nullopt;
  }
  win::PrivateSecurity security;
  DWORD e = 0;
  Handle file = win::OpenRelative(FromFd(fd_), win::Widen(name),
                                  {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF,
                                   false, false, security.attributes()},
                                  e);
  OVERLAPPED whole{};
  if (file && !LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) e = GetLastError();
  if (!file || e != 0) {
    error = "cannot lock " + Shown(path_ / win::Widen(name)) + ": " + SystemMessage(e);
    return std::nullopt;
  }
  return FileLock(HandleToLong(file.release()));
}

FileLock::~FileLock() {
  if (fd_ >= 0) CloseHandle(FromFd(fd_));  // closing releases the lock
}

namespace {

// Whether two paths name the same folder by their text (Windows compares
// names without regard to case).
bool SameName(const std::filesystem::path& a, const std::filesystem::path& b) {
  return CompareStringOrdinal(a.native().c_str(), -1, b.native().c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool Below(const std::filesystem::path& path, const std::filesystem::path& stop) {
  auto p = path.begin();
  for (auto s = stop.begin(); s != stop.end(); ++s, ++p)
    if (p == path.end() || !SameName(*p, *s)) return false;
  return true;
}

// Why another account could swap the folder above (one of those above
// `path`) or what it holds, or an empty text; a missing one is made by the
// caller.
std::string AboveProblem(const std::filesystem::path& above, const std::filesystem::path& path) {
  Handle object(CreateFileW(win::ExtendedPath(above).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!object) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? std::string()
                                                                  : Shown(above) + ": " + SystemMessage(e);
  }
  ObjectSecurity security(object.get());
  if (!security.valid())
    return "cannot read the access list of " + Shown(above) + ": " + SystemMessage(security.error());
  if (!OwnedByThisUser(security.owner()) && win::UserIdOf(security.owner()) != kRootUserId)
    return Shown(above) + " belongs to another user (" + AccountName(security.owner()) + "), above " + Shown(path);
  // This user's own entries are no other account's, also on a folder the
  // Administrators group owns for an elevated user.
  if (win::OthersMayReplace(security.dacl(), security.owner(), win::AsSid(win::CurrentUser())))
    return Shown(above) + " may be changed by other users (its access list), above " + Shown(path);
  return {};
}

}  // namespace

std::string FoldersAboveProblem(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home) {
  std::error_code ec;
  const auto written = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return Shown(path) + ": " + ec.message();
  std::filesystem::path stop;
  if (home) {
    stop = std::filesystem::absolute(*home, ec).lexically_normal();
    if (!stop.empty() && !stop.has_filename()) stop = stop.parent_path();
  }
  const bool below = !stop.empty() && Below(written, stop);
  for (auto above = written.parent_path();; above = above.parent_path()) {
    if (std::string problem = AboveProblem(above, path); !problem.empty()) return problem;
    if ((below && SameName(above, stop)) || above == above.root_path() || above.empty()) return {};
  }
}

ReadResult ReadFileWithAccess(const std::filesystem::path& path, std::vector<uint8_t>& out, FileAccess& access) {
  out.clear();
  Handle file(OpenToRead(path, true));
  if (!file) return OpenFailure();
  ReadResult result = ReadOpened(file.get(), out, static_cast<size_t>(1) << 20, &access);
  if (result != ReadResult::Ok) WipeAndClear(out);
  return result;
}

std::optional<FileAccess> AccessOf(const std::filesystem::path& path) {
  Handle object(CreateFileW(win::ExtendedPath(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!object) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(object.get(), &info)) return std::nullopt;
  ObjectSecurity security(object.get());
  if (!security.valid()) return std::nullopt;
  return AccessFrom(security, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0700 : 0600);
}

}  // namespace platform
