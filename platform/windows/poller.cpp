#include "platform/poller.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstdint>
#include <vector>

#include "winsock_start.h"

namespace platform {
namespace {

SOCKET Native(NativeSocket s) { return static_cast<SOCKET>(s); }

}  // namespace

int Poll(std::span<PollItem> items, int timeoutMs) {
  // WSAPoll refuses an empty set and invalid sockets, which poll() ignores.
  std::vector<WSAPOLLFD> fds;
  std::vector<size_t> index;
  fds.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].readable = items[i].writable = items[i].failed = false;
    if (items[i].fd == kNoSocket) continue;
    WSAPOLLFD p{};
    p.fd = Native(items[i].fd);
    // Only these two may be asked for (WSAPoll fails on POLLPRI and the like).
    p.events = static_cast<SHORT>((items[i].wantRead ? POLLRDNORM : 0) | (items[i].wantWrite ? POLLWRNORM : 0));
    fds.push_back(p);
    index.push_back(i);
  }
  if (fds.empty()) {
    Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return 0;
  }
  int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (n == SOCKET_ERROR) return -1;
  for (size_t k = 0; k < fds.size(); ++k) {
    PollItem& item = items[index[k]];
    item.readable = (fds[k].revents & POLLRDNORM) != 0;
    item.writable = (fds[k].revents & POLLWRNORM) != 0;
    item.failed = (fds[k].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return n;
}

// A datagram socket on the loopback, connected to itself: Raise sends it a
// byte, which makes it readable for WSAPoll; Clear reads everything waiting.
// Being connected, it takes datagrams from its own address only.
WakeEvent::WakeEvent() {
  if (!windows::WinsockStarted()) return;
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  u_long on = 1;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ioctlsocket(s, FIONBIO, &on) != 0) {
    closesocket(s);
    return;
  }
  fd_ = static_cast<NativeSocket>(s);
}

WakeEvent::~WakeEvent() {
  if (fd_ != kNoSocket) closesocket(Native(fd_));
}

void WakeEvent::Raise() {
  const char one = 1;
  send(Native(fd_), &one, 1, 0);  // a full buffer is still readable
}

void WakeEvent::Clear() {
  char buffer[64];
  while (recv(Native(fd_), buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace platform
