// A socket address as a TcpEndpoint, and an IPv4 endpoint as a dual-stack
// IPv6 socket names it: the same on every system.
#include "platform/socket_owner_answers.h"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace platform {

std::optional<TcpEndpoint> EndpointOfSocketAddress(const sockaddr_storage& s) {
  TcpEndpoint out;
  if (s.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(s);
    out.family = IpFamily::V4;
    std::memcpy(out.address.data(), &a.sin_addr, 4);
    out.port = ntohs(a.sin_port);
    return out;
  }
  if (s.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
    out.family = IpFamily::V6;
    std::memcpy(out.address.data(), &a.sin6_addr, 16);
    out.port = ntohs(a.sin6_port);
    return out;
  }
  return std::nullopt;
}

TcpEndpoint MappedToV6(const TcpEndpoint& v4) {
  TcpEndpoint m;
  m.family = IpFamily::V6;
  m.address[10] = m.address[11] = 0xFF;
  std::memcpy(m.address.data() + 12, v4.address.data(), 4);
  m.port = v4.port;
  return m;
}

}  // namespace platform
