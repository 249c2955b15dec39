#include "user_private_group.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform::linux_detail {
namespace {

// The passwd enumeration has one cursor per process.
std::mutex& EnumerationLock() {
  static std::mutex lock;
  return lock;
}

std::vector<char> Buffer() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  return std::vector<char>(size > 0 ? static_cast<size_t>(size) * 4 : 16384);
}

}  // namespace

bool IsUserPrivateGroup(gid_t gid, uid_t uid) {
  std::vector<char> buffer = Buffer();
  passwd user{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &user, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  const std::string name = user.pw_name;

  std::vector<char> groupBuffer(65536);
  group entry{};
  group* grp = nullptr;
  if (getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &grp) != 0 || !grp) return false;
  int members = 0;
  for (char** member = grp->gr_mem; member && *member; ++member) {
    if (name != *member) return false;
    members = 1;
  }

  std::lock_guard<std::mutex> hold(EnumerationLock());
  setpwent();
  bool others = false;
  passwd account{};
  passwd* next = nullptr;
  while (!others && getpwent_r(&account, buffer.data(), buffer.size(), &next) == 0 && next) {
    if (account.pw_gid != gid) continue;
    if (account.pw_uid == uid)
      members = 1;
    else
      others = true;
  }
  endpwent();
  return !others && members == 1;
}

}  // namespace platform::linux_detail
