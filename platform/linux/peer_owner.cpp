/*
 * Finds which local user owns the other end of a TCP connection. It reads both addresses of the
 * connected socket, swaps their roles to describe the peer's socket, and looks that socket up in
 * the kernel: first by a netlink diagnostics request, then in the text tables under /proc/net.
 * User ids leave here as decimal text, the peer's and the current user's alike, so the two can be
 * compared. When a step yields nothing, the result is empty and not a guess.
 */
#include "platform/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/socket_owner_answers.h"

namespace platform {
namespace {

// Closes the socket on every return path of DiagnosticsOwner. Copying is disabled because two
// copies would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Asks the kernel's socket diagnostics for the one established socket bound
// to `self` and connected to `other`.
std::optional<uint32_t> DiagnosticsOwner(const TcpEndpoint& self, const TcpEndpoint& other) {
  Descriptor nl(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.fd() < 0) return std::nullopt;
  // An answer that does not come within one second makes recv fail, and Owner goes on to the /proc
  // table.
  timeval limit{1, 0};
  setsockopt(nl.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag the kernel looks up the one socket with these addresses and ports instead
  // of listing them all.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  auto& r = message.request;
  r.sdiag_family = self.family == IpFamily::V4 ? AF_INET : AF_INET6;
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = 1u << TCP_ESTABLISHED;
  // An IPv4 address fills the first 4 of the 16 bytes; the rest stay zero from the initialization
  // of message.
  size_t length = self.family == IpFamily::V4 ? 4 : 16;
  // TcpEndpoint holds ports in host order and the kernel expects network order: port 8080 (0x1F90)
  // must go out as the bytes 1F 90.
  r.id.idiag_sport = htons(self.port);
  r.id.idiag_dport = htons(other.port);
  std::memcpy(r.id.idiag_src, self.address.data(), length);
  std::memcpy(r.id.idiag_dst, other.address.data(), length);
  // Says that no cookie is known. Zeros would be compared with the socket's real cookie and the
  // lookup would fail.
  r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message))
    return std::nullopt;

  alignas(nlmsghdr) uint8_t buffer[8192];
  ssize_t n = recv(nl.fd(), buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  return OwnerInDiagnosticsAnswer(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), self, other);
}

std::optional<uint32_t> ProcTableOwner(const TcpEndpoint& self, const TcpEndpoint& other) {
  std::ifstream table(self.family == IpFamily::V4 ? "/proc/net/tcp" : "/proc/net/tcp6");
  if (!table) return std::nullopt;
  // Read until the end of the stream, since files under /proc report a size of 0.
  std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
  return OwnerInProcTable(text, self, other);
}

// The exact lookup comes first; the table, which has to be read whole, serves when diagnostics are
// unavailable or give no owner.
std::optional<uint32_t> Owner(const TcpEndpoint& self, const TcpEndpoint& other) {
  if (auto uid = DiagnosticsOwner(self, other)) return uid;
  return ProcTableOwner(self, other);
}

}  // namespace

namespace {

std::optional<uint32_t> OwnerUid(const Socket& connection) {
  sockaddr_storage local{}, peer{};
  socklen_t localLength = sizeof local, peerLength = sizeof peer;
  if (getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      getpeername(connection.fd(), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    return std::nullopt;
  const std::optional<TcpEndpoint> ourEnd = EndpointOfSocketAddress(local);
  const std::optional<TcpEndpoint> theirEnd = EndpointOfSocketAddress(peer);
  if (!ourEnd || !theirEnd) return std::nullopt;
  const TcpEndpoint& ours = *ourEnd;
  const TcpEndpoint& theirs = *theirEnd;
  // The peer's socket is bound to the peer address and connected to ours.
  if (auto uid = Owner(theirs, ours)) return uid;
  // An IPv6 socket may reach an IPv4 listener through a mapped address.
  if (theirs.family == IpFamily::V4) return Owner(MappedToV6(theirs), MappedToV6(ours));
  return std::nullopt;
}

}  // namespace

std::optional<UserIdentity> LoopbackPeerOwner(const Socket& connection) {
  auto uid = OwnerUid(connection);
  if (!uid) return std::nullopt;
  return UserIdentity{std::to_string(*uid)};
}

// Uses the effective user id, the one that new sockets of this process are owned by.
UserIdentity CurrentUserId() { return UserIdentity{std::to_string(geteuid())}; }

}  // namespace platform
