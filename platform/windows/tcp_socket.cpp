#include "platform/tcp_socket.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <mutex>
#include <utility>

#include "winsock_start.h"

namespace platform {
namespace windows {

bool WinsockStarted() {
  static std::mutex mutex;
  static bool started = false;
  std::lock_guard lock(mutex);
  if (!started) {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (started && (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2)) {
      WSACleanup();
      started = false;
    }
  }
  return started;
}

}  // namespace windows

namespace {

SOCKET Native(NativeSocket s) { return static_cast<SOCKET>(s); }

// Sockets are never handed to the programs the agent starts.
void KeepFromChildren(SOCKET s) { SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

NativeSocket Socket::Release() {
  NativeSocket fd = fd_;
  fd_ = kNoSocket;
  return fd;
}

void Socket::Close() {
  if (fd_ != kNoSocket) closesocket(Native(fd_));
  fd_ = kNoSocket;
}

void Socket::SetTimeouts(int milliseconds) const {
  DWORD ms = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
  setsockopt(Native(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  setsockopt(Native(fd_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

bool Socket::SetNonBlocking() const { return MakeNonBlocking(Native(fd_)); }

ListenResult ListenOnLoopback(uint16_t port, Socket& out) {
  if (!windows::WinsockStarted()) return ListenResult::SocketFailed;
  SOCKET raw =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return ListenResult::SocketFailed;
  Socket s(static_cast<NativeSocket>(raw));
  KeepFromChildren(raw);
  // Keep-alive failures are ignored, as on the original platform.
  tcp_keepalive keepAlive{};
  keepAlive.onoff = 1;
  keepAlive.keepalivetime = 5000;
  keepAlive.keepaliveinterval = 5000;
  DWORD returned = 0;
  WSAIoctl(raw, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr, nullptr);
  // No other socket may bind the port while we listen, not even one that
  // asks for address reuse (Windows would otherwise let it take the port).
  BOOL exclusive = TRUE;
  setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return ListenResult::BindFailed;
  if (listen(raw, 10) != 0) return ListenResult::ListenFailed;
  out = std::move(s);
  return ListenResult::Ok;
}

Socket Accept(const Socket& listener) {
  for (;;) {
    SOCKET s = accept(Native(listener.fd()), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      KeepFromChildren(s);
      return Socket(static_cast<NativeSocket>(s));
    }
    int error = WSAGetLastError();
    if (error != WSAEINTR && error != WSAECONNRESET) return Socket();
  }
}

AcceptResult AcceptNonBlocking(const Socket& listener, Socket& out) {
  for (;;) {
    SOCKET s = accept(Native(listener.fd()), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      Socket accepted(static_cast<NativeSocket>(s));
      KeepFromChildren(s);
      if (!MakeNonBlocking(s)) continue;  // closed; look at the next one
      out = std::move(accepted);
      return AcceptResult::Accepted;
    }
    switch (WSAGetLastError()) {
      case WSAEINTR:
      case WSAEINPROGRESS:
        continue;
      case WSAEWOULDBLOCK:
        return AcceptResult::NoneWaiting;
      // The peer gave up before we took it: look at the next one.
      case WSAECONNRESET:
        continue;
      default:
        return AcceptResult::Failed;
    }
  }
}

// Windows has no per-call quick acknowledgement like Linux's TCP_QUICKACK.
bool AcknowledgeAtOnce(NativeSocket) { return false; }

}  // namespace platform
