// Who is at the other end of a loopback TCP connection: the kernel keeps the
// owner of every socket, so the peer's socket is looked up by its address
// pair and its owner read.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/tcp_socket.h"

namespace platform {

// The user id that owns the peer's end of an accepted loopback connection,
// or nothing when it is not known: the peer's socket is not established and
// held by a process (the peer already closed it, or it waits in TIME_WAIT),
// a peer not on this machine, no socket diagnostics and no /proc/net/tcp.
std::optional<uint32_t> LoopbackPeerOwner(const Socket& connection);

// The user id this process runs as.
uint32_t CurrentUserId();

}  // namespace platform
