// Whether a group is the user-private group of one account: the scheme of
// Debian, Ubuntu, Fedora and others, where every user has a group of their
// own and desktop sessions run under umask 002, so that folders of the user
// are group-writable without anyone else being able to write them.
#pragma once

#include <sys/types.h>

namespace platform::linux_detail {

// True when uid is the only account in group gid: the only account whose
// primary group it is, and no one else (or only uid) named as a member.
// A group nobody belongs to does not count (setgid programs use such).
bool IsUserPrivateGroup(gid_t gid, uid_t uid);

}  // namespace platform::linux_detail
