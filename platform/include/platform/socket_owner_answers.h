// Reading the kernel's two accounts of who owns a TCP socket: an answer of
// the socket diagnostics (netlink) and the text of /proc/net/tcp or
// /proc/net/tcp6. The peer check asks both for the peer's end of a loopback
// connection.
//
// Only a live socket names its owner: one that is established and held by a
// process (it has an inode). A socket in TIME_WAIT, or one its process has
// already closed (FIN_WAIT2 and the like), is reported with the kernel's
// placeholder user 0 and inode 0, which would read as root's; such a socket
// has no known owner.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

enum class IpFamily { V4, V6 };

// One end of a TCP connection: the address in network byte order (the first
// 4 bytes for IPv4) and the port in host order.
struct TcpEndpoint {
  IpFamily family = IpFamily::V4;
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
};

// The owner of the socket bound to self and connected to other, as a socket-
// diagnostics answer (one or more netlink messages) reports it: nothing when
// the answer does not list that socket established and held by a process.
std::optional<uint32_t> OwnerInDiagnosticsAnswer(std::span<const uint8_t> answer, const TcpEndpoint& self,
                                                 const TcpEndpoint& other);

// The same from the text of /proc/net/tcp (IPv4) or /proc/net/tcp6 (IPv6),
// column titles included.
std::optional<uint32_t> OwnerInProcTable(std::string_view table, const TcpEndpoint& self, const TcpEndpoint& other);

}  // namespace platform
