// Reading the system's accounts of who owns a TCP socket, for the peer check
// on the peer's end of a loopback connection. Linux: an answer of the socket
// diagnostics (netlink) and the text of /proc/net/tcp or /proc/net/tcp6.
// Windows: the rows of the TCP table with owner pids (GetExtendedTcpTable).
//
// On Linux only a live socket names its owner: one that is established and
// held by a process (it has an inode). A socket in TIME_WAIT, or one its process has
// already closed (FIN_WAIT2 and the like), is reported with the kernel's
// placeholder user 0 and inode 0, which would read as root's; such a socket
// has no known owner.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct sockaddr_storage;

namespace platform {

enum class IpFamily { V4, V6 };

// One end of a TCP connection: the address in network byte order (the first
// 4 bytes for IPv4) and the port in host order.
struct TcpEndpoint {
  IpFamily family = IpFamily::V4;
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
};

// A connected socket's address (getsockname, getpeername) as an endpoint;
// nothing for a family other than IPv4 and IPv6.
std::optional<TcpEndpoint> EndpointOfSocketAddress(const sockaddr_storage& address);

// The IPv4 endpoint as an IPv6 (dual-stack) socket sees it (::ffff:a.b.c.d).
TcpEndpoint MappedToV6(const TcpEndpoint& v4);

#ifdef _WIN32

// One row of the IPv4 TCP table with owner pids, its fields as the table
// holds them (MIB_TCPROW_OWNER_PID): addresses in network byte order, ports
// in network byte order in the low 16 bits, the state a MIB_TCP_STATE.
struct TcpTableRowV4 {
  uint32_t state = 0;
  uint32_t localAddr = 0;
  uint32_t localPort = 0;
  uint32_t remoteAddr = 0;
  uint32_t remotePort = 0;
  uint32_t owningPid = 0;
};

// The same for IPv6 (MIB_TCP6ROW_OWNER_PID).
struct TcpTableRowV6 {
  std::array<uint8_t, 16> localAddr{};
  uint32_t localScopeId = 0;
  uint32_t localPort = 0;
  std::array<uint8_t, 16> remoteAddr{};
  uint32_t remoteScopeId = 0;
  uint32_t remotePort = 0;
  uint32_t state = 0;
  uint32_t owningPid = 0;
};

inline constexpr uint32_t kTcpTableEstablished = 5;  // MIB_TCP_STATE_ESTAB

// The pid of the process that holds the established socket bound to self
// and connected to other: nothing when the table has no such row, or only
// one whose owner is pid 0 (the idle process, and what Wine reports for
// every socket), or when the endpoints are not of the table's family.
std::optional<uint32_t> OwnerPidInTcpTable(std::span<const TcpTableRowV4> rows, const TcpEndpoint& self,
                                           const TcpEndpoint& other);
std::optional<uint32_t> OwnerPidInTcpTable(std::span<const TcpTableRowV6> rows, const TcpEndpoint& self,
                                           const TcpEndpoint& other);

// Whether the IPv4 table holds that established row, whatever its owner
// (Wine's rows name pid 0): then the peer is no dual-stack IPv6 socket, and
// the IPv6 table need not be read.
bool ConnectionInTcpTable(std::span<const TcpTableRowV4> rows, const TcpEndpoint& self, const TcpEndpoint& other);

#else

// The owner of the socket bound to self and connected to other, as a socket-
// diagnostics answer (one or more netlink messages) reports it: nothing when
// the answer does not list that socket established and held by a process.
std::optional<uint32_t> OwnerInDiagnosticsAnswer(std::span<const uint8_t> answer, const TcpEndpoint& self,
                                                 const TcpEndpoint& other);

// The same from the text of /proc/net/tcp (IPv4) or /proc/net/tcp6 (IPv6),
// column titles included.
std::optional<uint32_t> OwnerInProcTable(std::string_view table, const TcpEndpoint& self, const TcpEndpoint& other);

#endif

}  // namespace platform
