// Who is at the other end of a loopback TCP connection: the kernel keeps the
// owner of every socket, so the peer's socket is looked up by its address
// pair and its owner read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/tcp_socket.h"

namespace platform {

// A user account as the system names it: compared whole, and shown by its
// text (the decimal user id on Linux, the SID's string form on Windows).
struct UserIdentity {
  std::string text;
  bool operator==(const UserIdentity&) const = default;
};

// The user that owns the peer's end of an accepted loopback connection, or
// nothing when it is not known. Linux: the peer's socket is not established
// and held by a process (the peer already closed it, or it waits in
// TIME_WAIT), a peer not on this machine, no socket diagnostics and no
// /proc/net/tcp. Windows: no established row for the address pair in the
// system's TCP table, owner process 0 or one whose token cannot be read.
std::optional<UserIdentity> LoopbackPeerOwner(const Socket& connection);

// The user this process runs as (its effective user on Linux, its token's
// user on Windows).
UserIdentity CurrentUserId();

}  // namespace platform
