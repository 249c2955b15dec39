// Accounts and access lists: the user a token or an object belongs to, the
// process-wide numbers that stand for accounts (UserId), the access lists
// this program gives what it creates, and how much a list lets others in.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/process_control.h"

namespace platform::win {

// A copy of a SID.
using Sid = std::vector<uint8_t>;

std::optional<Sid> CopySid(PSID sid);
PSID AsSid(const Sid& sid);
bool SameSid(PSID a, PSID b);

// The user of a token, and the owner it gives new objects by default.
std::optional<Sid> UserOfToken(HANDLE token);
std::optional<Sid> DefaultOwnerOfToken(HANDLE token);
// The same for this process.
const Sid& CurrentUser();
const Sid& CurrentDefaultOwner();

// The number that stands for an account in this process: kRootUserId for
// LocalSystem, the Administrators group and TrustedInstaller (the accounts
// that own what the system and its installers put in place), and for every
// other account a number handed out on first sight, so that two numbers are
// equal exactly when the accounts are.
UserId UserIdOf(PSID sid);

// Accounts that may always reach the user's own things: LocalSystem and the
// Administrators group (they can take any object anyway).
bool IsSystemOrAdministrators(PSID sid);
bool IsAdministratorsGroup(PSID sid);

// How far an access list lets accounts other than the owner in.
struct OthersAccess {
  bool read = false;   // read, list or run
  bool write = false;  // change, add, delete, or change the list itself
};

// The masks that count as reading and as writing.
bool GrantsRead(ACCESS_MASK mask);
bool GrantsWrite(ACCESS_MASK mask);

// Whether an allowing entry for this account counts against the owner's
// privacy: not the owner (nor alsoOwner, when given: the user of a folder
// that an elevated administrator's Administrators group owns), not one of
// the owner's stand-ins, not the system (LocalSystem, Administrators,
// TrustedInstaller).
bool CountsAsOther(PSID trustee, PSID owner, PSID alsoOwner = nullptr);

// The access that the allowing entries of dacl give accounts counted as
// others (deny entries are not credited: a list is judged by what it could
// grant). A missing list (null DACL) grants everything to everyone.
OthersAccess OthersAccessOf(const ACL* dacl, PSID owner, PSID alsoOwner = nullptr);

// Whether the allowing entries of dacl let accounts counted as others
// rename or delete the object, or replace what it holds (delete a child,
// change the list or the owner). Adding new entries alone does not count:
// like a sticky folder, it lets no one swap what is there. A missing list
// lets everyone. alsoOwner as for OthersAccessOf.
bool OthersMayReplace(const ACL* dacl, PSID owner, PSID alsoOwner = nullptr);

// Permission bits in the POSIX form the interfaces report: the owner's
// base bits, plus 044 for others' reading and 022 for their writing.
uint32_t ModeBits(uint32_t ownerBits, OthersAccess others);

// A security descriptor for something this process creates: owned by the
// current user, with a protected list (nothing inherited) that gives full
// access to the user, LocalSystem and Administrators and, when othersRead,
// read access to the Users group.
class PrivateSecurity {
 public:
  explicit PrivateSecurity(bool othersRead = false, bool container = false);
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  bool valid() const { return valid_; }
  SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }

 private:
  bool valid_ = false;
  std::vector<uint8_t> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  Sid system_, administrators_, users_;
};

}  // namespace platform::win
