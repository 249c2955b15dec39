#include "security.h"

#include <aclapi.h>
#include <sddl.h>

#include <mutex>

namespace platform::win {
namespace {

std::optional<Sid> WellKnown(WELL_KNOWN_SID_TYPE type) {
  Sid sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return std::nullopt;
  sid.resize(size);
  return sid;
}

const Sid& SystemSid() {
  static const Sid sid = WellKnown(WinLocalSystemSid).value_or(Sid{});
  return sid;
}
const Sid& AdministratorsSid() {
  static const Sid sid = WellKnown(WinBuiltinAdministratorsSid).value_or(Sid{});
  return sid;
}
const Sid& UsersSid() {
  static const Sid sid = WellKnown(WinBuiltinUsersSid).value_or(Sid{});
  return sid;
}
const Sid& OwnerRightsSid() {
  static const Sid sid = WellKnown(WinCreatorOwnerRightsSid).value_or(Sid{});
  return sid;
}
const Sid& CreatorOwnerSid() {
  static const Sid sid = WellKnown(WinCreatorOwnerSid).value_or(Sid{});
  return sid;
}

// NT SERVICE\TrustedInstaller, which owns what Windows itself installs.
const Sid& TrustedInstallerSid() {
  static const Sid sid = [] {
    PSID raw = nullptr;
    Sid copy;
    if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &raw)) {
      copy = CopySid(raw).value_or(Sid{});
      LocalFree(raw);
    }
    return copy;
  }();
  return sid;
}

bool Is(PSID sid, const Sid& known) { return !known.empty() && SameSid(sid, AsSid(known)); }

std::optional<Sid> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<uint8_t> buffer(size);
  if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return std::nullopt;
  PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  return CopySid(sid);
}

std::optional<Sid> ProcessTokenSid(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  auto sid = TokenSid(token, kind);
  CloseHandle(token);
  return sid;
}

}  // namespace

std::optional<Sid> CopySid(PSID sid) {
  if (!sid || !IsValidSid(sid)) return std::nullopt;
  DWORD size = GetLengthSid(sid);
  Sid copy(size);
  if (!::CopySid(size, copy.data(), sid)) return std::nullopt;
  return copy;
}

PSID AsSid(const Sid& sid) { return const_cast<uint8_t*>(sid.data()); }

bool SameSid(PSID a, PSID b) { return a && b && IsValidSid(a) && IsValidSid(b) && EqualSid(a, b); }

std::optional<Sid> UserOfToken(HANDLE token) { return TokenSid(token, TokenUser); }

std::optional<Sid> DefaultOwnerOfToken(HANDLE token) { return TokenSid(token, TokenOwner); }

const Sid& CurrentUser() {
  static const Sid sid = ProcessTokenSid(TokenUser).value_or(Sid{});
  return sid;
}

const Sid& CurrentDefaultOwner() {
  static const Sid sid = ProcessTokenSid(TokenOwner).value_or(CurrentUser());
  return sid;
}

UserId UserIdOf(PSID sid) {
  if (Is(sid, SystemSid()) || Is(sid, AdministratorsSid()) || Is(sid, TrustedInstallerSid())) return kRootUserId;
  static std::mutex mutex;
  static std::vector<Sid> seen;
  constexpr UserId kFirst = 1000;
  std::lock_guard lock(mutex);
  for (size_t i = 0; i < seen.size(); ++i)
    if (SameSid(sid, AsSid(seen[i]))) return kFirst + static_cast<UserId>(i);
  auto copy = CopySid(sid);
  if (!copy) return static_cast<UserId>(-1);
  seen.push_back(std::move(*copy));
  return kFirst + static_cast<UserId>(seen.size() - 1);
}

bool IsSystemOrAdministrators(PSID sid) { return Is(sid, SystemSid()) || Is(sid, AdministratorsSid()); }

bool IsAdministratorsGroup(PSID sid) { return Is(sid, AdministratorsSid()); }

bool GrantsRead(ACCESS_MASK mask) {
  constexpr ACCESS_MASK kRead =
      FILE_READ_DATA | FILE_READ_EA | FILE_EXECUTE | GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED;
  return (mask & kRead) != 0;
}

bool GrantsWrite(ACCESS_MASK mask) {
  constexpr ACCESS_MASK kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                 FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                 GENERIC_ALL | MAXIMUM_ALLOWED;
  return (mask & kWrite) != 0;
}

bool CountsAsOther(PSID trustee, PSID owner, PSID alsoOwner) {
  if (SameSid(trustee, owner) || (alsoOwner && SameSid(trustee, alsoOwner))) return false;
  // OWNER RIGHTS stands for whoever owns the object, CREATOR OWNER for
  // whoever creates something inside it: neither is someone else.
  if (Is(trustee, OwnerRightsSid()) || Is(trustee, CreatorOwnerSid())) return false;
  // TrustedInstaller owns and may change what Windows installs (Program
  // Files among it): it is the system too.
  return !IsSystemOrAdministrators(trustee) && !Is(trustee, TrustedInstallerSid());
}

namespace {

// Calls grant(mask) with each allowing entry's mask for an account counted
// as others (only those that apply to the object itself when
// objectOnly; an inherit-only entry is for what is made inside); false
// when an entry cannot be read.
template <typename Grant>
bool ForEachOthersGrant(const ACL* dacl, PSID owner, PSID alsoOwner, bool objectOnly, Grant grant) {
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &raw)) return false;
    auto* header = static_cast<ACE_HEADER*>(raw);
    if (objectOnly && (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    ACCESS_MASK mask = 0;
    PSID trustee = nullptr;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        mask = ace->Mask;
        trustee = &ace->SidStart;
        break;
      }
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        // Object entries belong to directory objects, not files; one on a
        // file counts as granting what it says to someone unknown.
        mask = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(raw)->Mask;
        break;
      default:
        continue;  // deny and audit entries grant nothing
    }
    if (trustee && !CountsAsOther(trustee, owner, alsoOwner)) continue;
    grant(mask);
  }
  return true;
}

}  // namespace

OthersAccess OthersAccessOf(const ACL* dacl, PSID owner, PSID alsoOwner) {
  if (!dacl) return {true, true};
  OthersAccess access;
  bool read = ForEachOthersGrant(dacl, owner, alsoOwner, false, [&access](ACCESS_MASK mask) {
    access.read = access.read || GrantsRead(mask);
    access.write = access.write || GrantsWrite(mask);
  });
  return read ? access : OthersAccess{true, true};
}

bool OthersMayReplace(const ACL* dacl, PSID owner, PSID alsoOwner) {
  if (!dacl) return true;
  constexpr ACCESS_MASK kReplace = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;
  bool replace = false;
  bool read = ForEachOthersGrant(dacl, owner, alsoOwner, true,
                                 [&replace](ACCESS_MASK mask) { replace = replace || (mask & kReplace); });
  return !read || replace;
}

uint32_t ModeBits(uint32_t ownerBits, OthersAccess others) {
  return ownerBits | (others.read ? 044u : 0u) | (others.write ? 022u : 0u);
}

PrivateSecurity::PrivateSecurity(bool othersRead, bool container) {
  const Sid& user = CurrentUser();
  system_ = SystemSid();
  administrators_ = AdministratorsSid();
  users_ = UsersSid();
  if (user.empty() || system_.empty() || administrators_.empty() || users_.empty()) return;
  BYTE inherit = container ? static_cast<BYTE>(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  std::vector<std::pair<PSID, ACCESS_MASK>> entries = {
      {AsSid(user), FILE_ALL_ACCESS}, {AsSid(system_), FILE_ALL_ACCESS}, {AsSid(administrators_), FILE_ALL_ACCESS}};
  if (othersRead) entries.emplace_back(AsSid(users_), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
  DWORD size = sizeof(ACL);
  for (auto& [sid, mask] : entries) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  acl_.assign(size, 0);
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  if (!InitializeAcl(acl, size, ACL_REVISION)) return;
  for (auto& [sid, mask] : entries)
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, mask, sid)) return;
  if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return;
  if (!SetSecurityDescriptorOwner(&descriptor_, AsSid(user), FALSE)) return;
  if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) return;
  if (!SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return;
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  valid_ = true;
}

}  // namespace platform::win
