#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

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
  if (fd_ >= 0) close(fd_);
  fd_ = kNoSocket;
}

void Socket::SetTimeouts(int milliseconds) const {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool Socket::SetNonBlocking() const {
  int flags = fcntl(fd_, F_GETFL);
  return flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

ListenResult ListenOnLoopback(uint16_t port, Socket& out) {
  Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return ListenResult::SocketFailed;
  int on = 1, idle = 5, interval = 5;
  // Keep-alive failures are ignored, as on the original platform.
  setsockopt(s.fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(s.fd(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(s.fd(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  // Linux refuses to bind a port that still has connections in TIME_WAIT
  // unless SO_REUSEADDR is set; it still refuses a port another socket
  // listens on, which is the behaviour the port list relies on.
  setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return ListenResult::BindFailed;
  if (listen(s.fd(), 10) != 0) return ListenResult::ListenFailed;
  out = std::move(s);
  return ListenResult::Ok;
}

Socket Accept(const Socket& listener) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno != EINTR) return Socket();
  }
}

AcceptResult AcceptNonBlocking(const Socket& listener, Socket& out) {
  for (;;) {
    int fd = accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      out = Socket(fd);
      return AcceptResult::Accepted;
    }
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return AcceptResult::NoneWaiting;
      // The peer gave up before we took it: look at the next one.
      case ECONNABORTED:
      case EPROTO:
        continue;
      default:
        return AcceptResult::Failed;
    }
  }
}

bool AcknowledgeAtOnce(NativeSocket fd) {
  int on = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) == 0;
}

}  // namespace platform
