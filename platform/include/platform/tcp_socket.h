// Loopback TCP sockets for the listener. The TLS library attaches to the
// native descriptor directly.
#pragma once

#include <cstdint>

namespace platform {

// The system's socket descriptor: an int on Linux, a SOCKET (a handle-sized
// unsigned value) on Windows.
#ifdef _WIN32
using NativeSocket = uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// A socket descriptor closed on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  NativeSocket fd() const { return fd_; }
  bool valid() const { return fd_ != kNoSocket; }
  NativeSocket Release();
  void Close();

  // Receive and send time-outs for blocking calls (0 = none).
  void SetTimeouts(int milliseconds) const;

  // Calls on the socket return at once instead of waiting.
  bool SetNonBlocking() const;

 private:
  NativeSocket fd_ = kNoSocket;
};

enum class ListenResult { Ok, BindFailed, ListenFailed, SocketFailed };

// Binds 127.0.0.1:port (never beside another listener), sets keep-alive (idle 5 s,
// interval 5 s) and listens with a backlog of 10. SocketFailed also when the
// system's socket library cannot be started.
ListenResult ListenOnLoopback(uint16_t port, Socket& out);

// Blocks for the next connection; an invalid socket on failure.
Socket Accept(const Socket& listener);

enum class AcceptResult {
  Accepted,
  NoneWaiting,  // nothing in the backlog (non-blocking listener)
  Failed,       // out of descriptors or memory: try again a little later
};

// The next waiting connection, itself non-blocking.
AcceptResult AcceptNonBlocking(const Socket& listener, Socket& out);

// For a connected TCP socket of any owner (a library's descriptor too):
// acknowledge what has arrived at once, the ACK that is due included,
// instead of delaying it (TCP_QUICKACK). The kernel drops back to delayed
// acknowledgements as the exchange goes on, so a caller sets it again after
// every read. False when the option could not be set.
bool AcknowledgeAtOnce(NativeSocket fd);

}  // namespace platform
