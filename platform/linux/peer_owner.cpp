#include "platform/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {
namespace {

// One end of a connection: address (4 or 16 bytes, network order) and port.
struct Endpoint {
  int family = 0;
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;  // host order
};

bool ToEndpoint(const sockaddr_storage& s, Endpoint& out) {
  if (s.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(s);
    out.family = AF_INET;
    std::memcpy(out.address.data(), &a.sin_addr, 4);
    out.port = ntohs(a.sin_port);
    return true;
  }
  if (s.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
    out.family = AF_INET6;
    std::memcpy(out.address.data(), &a.sin6_addr, 16);
    out.port = ntohs(a.sin6_port);
    return true;
  }
  return false;
}

// The IPv4 endpoint as an IPv6 socket sees it (::ffff:a.b.c.d).
Endpoint Mapped(const Endpoint& v4) {
  Endpoint m;
  m.family = AF_INET6;
  m.address[10] = m.address[11] = 0xFF;
  std::memcpy(m.address.data() + 12, v4.address.data(), 4);
  m.port = v4.port;
  return m;
}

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

// Asks the kernel's socket diagnostics for the one socket bound to `self`
// and connected to `other`.
std::optional<uint32_t> DiagnosticsOwner(const Endpoint& self, const Endpoint& other) {
  Descriptor nl(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.fd() < 0) return std::nullopt;
  timeval limit{1, 0};
  setsockopt(nl.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  auto& r = message.request;
  r.sdiag_family = static_cast<uint8_t>(self.family);
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = ~0u;
  size_t length = self.family == AF_INET ? 4 : 16;
  r.id.idiag_sport = htons(self.port);
  r.id.idiag_dport = htons(other.port);
  std::memcpy(r.id.idiag_src, self.address.data(), length);
  std::memcpy(r.id.idiag_dst, other.address.data(), length);
  r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message))
    return std::nullopt;

  alignas(nlmsghdr) char buffer[8192];
  ssize_t n = recv(nl.fd(), buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  int left = static_cast<int>(n);
  // NLMSG_OK written out: the macro compares the kernel's unsigned length
  // with the int count, which the checks of the build refuse.
  auto fits = [&left](const nlmsghdr* h) {
    return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(left);
  };
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); fits(h); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (m->id.idiag_sport == htons(self.port) && m->id.idiag_dport == htons(other.port) &&
        std::memcmp(m->id.idiag_src, self.address.data(), length) == 0 &&
        std::memcmp(m->id.idiag_dst, other.address.data(), length) == 0)
      return m->idiag_uid;
  }
  return std::nullopt;
}

// /proc/net/tcp prints each address as the hexadecimal of its 32-bit words
// as stored, and the port in host order.
std::string ProcAddress(const Endpoint& e) {
  char text[48];
  std::string out;
  for (size_t i = 0; i < (e.family == AF_INET ? 4u : 16u); i += 4) {
    uint32_t word;
    std::memcpy(&word, e.address.data() + i, 4);
    std::snprintf(text, sizeof text, "%08X", word);
    out += text;
  }
  std::snprintf(text, sizeof text, ":%04X", e.port);
  return out + text;
}

std::optional<uint32_t> ProcTableOwner(const Endpoint& self, const Endpoint& other) {
  std::ifstream table(self.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  if (!table) return std::nullopt;
  std::string local = ProcAddress(self), remote = ProcAddress(other);
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    char slot[16], l[64], r[64], state[8], queues[40], timer[40], retransmits[16];
    unsigned long uid;
    if (std::sscanf(line.c_str(), "%15s %63s %63s %7s %39s %39s %15s %lu", slot, l, r, state, queues, timer,
                    retransmits, &uid) != 8)
      continue;
    if (local == l && remote == r) return static_cast<uint32_t>(uid);
  }
  return std::nullopt;
}

std::optional<uint32_t> Owner(const Endpoint& self, const Endpoint& other) {
  if (auto uid = DiagnosticsOwner(self, other)) return uid;
  return ProcTableOwner(self, other);
}

}  // namespace

std::optional<uint32_t> LoopbackPeerOwner(const Socket& connection) {
  sockaddr_storage local{}, peer{};
  socklen_t localLength = sizeof local, peerLength = sizeof peer;
  if (getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      getpeername(connection.fd(), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    return std::nullopt;
  Endpoint ours, theirs;
  if (!ToEndpoint(local, ours) || !ToEndpoint(peer, theirs)) return std::nullopt;
  // The peer's socket is bound to the peer address and connected to ours.
  if (auto uid = Owner(theirs, ours)) return uid;
  // An IPv6 socket may reach an IPv4 listener through a mapped address.
  if (theirs.family == AF_INET) return Owner(Mapped(theirs), Mapped(ours));
  return std::nullopt;
}

uint32_t CurrentUserId() { return static_cast<uint32_t>(geteuid()); }

}  // namespace platform
