// Access lists made for the tests from SID texts ("S-1-1-0" Everyone,
// "S-1-5-32-545" Users, "S-1-5-11" Authenticated Users, ...).
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "security.h"

namespace zk::test {

struct AceSpec {
  std::wstring sid;  // a SID text, or L"me" for the current user
  ACCESS_MASK mask;
  bool deny = false;
  BYTE flags = 0;
};

inline platform::win::Sid SidOf(const std::wstring& text) {
  if (text == L"me") return platform::win::CurrentUser();
  PSID raw = nullptr;
  if (!ConvertStringSidToSidW(text.c_str(), &raw)) return {};
  auto copy = platform::win::CopySid(raw).value_or(platform::win::Sid{});
  LocalFree(raw);
  return copy;
}

// An ACL holding the entries in order.
class TestAcl {
 public:
  explicit TestAcl(const std::vector<AceSpec>& entries) {
    for (const auto& e : entries) sids_.push_back(SidOf(e.sid));
    DWORD size = sizeof(ACL);
    for (const auto& s : sids_) size += sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(s.size());
    bytes_.assign(size, 0);
    InitializeAcl(acl(), size, ACL_REVISION);
    for (size_t i = 0; i < entries.size(); ++i) {
      PSID sid = platform::win::AsSid(sids_[i]);
      if (entries[i].deny)
        AddAccessDeniedAceEx(acl(), ACL_REVISION, entries[i].flags, entries[i].mask, sid);
      else
        AddAccessAllowedAceEx(acl(), ACL_REVISION, entries[i].flags, entries[i].mask, sid);
    }
  }
  ACL* acl() { return reinterpret_cast<ACL*>(bytes_.data()); }

 private:
  std::vector<platform::win::Sid> sids_;
  std::vector<uint8_t> bytes_;
};

// Gives the file or folder exactly these entries (nothing inherited).
inline DWORD SetAcl(const std::filesystem::path& path, const std::vector<AceSpec>& entries) {
  TestAcl acl(entries);
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               acl.acl(), nullptr);
}

// Whether the file or folder now carries allowing entries for exactly the
// accounts of entries (Wine keeps only what Unix permission bits can say:
// the owner and everyone).
inline bool AclKept(const std::filesystem::path& path, const std::vector<AceSpec>& entries) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS)
    return false;
  std::vector<platform::win::Sid> wanted;
  for (const auto& e : entries)
    if (!e.deny) wanted.push_back(SidOf(e.sid));
  std::vector<bool> found(wanted.size(), false);
  bool onlyWanted = dacl != nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw) || static_cast<ACE_HEADER*>(raw)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(raw)->SidStart;
    bool known = false;
    for (size_t k = 0; k < wanted.size(); ++k)
      if (platform::win::SameSid(sid, platform::win::AsSid(wanted[k]))) found[k] = known = true;
    onlyWanted = onlyWanted && known;
  }
  LocalFree(sd);
  return onlyWanted && std::find(found.begin(), found.end(), false) == found.end();
}

}  // namespace zk::test
