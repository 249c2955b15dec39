// Waiting on many descriptors at once, and a wake-up another thread can
// raise to end such a wait early.
#pragma once

#include <span>

#include "platform/tcp_socket.h"

namespace platform {

struct PollItem {
  NativeSocket fd = kNoSocket;
  bool wantRead = false;
  bool wantWrite = false;
  // Filled in by Poll.
  bool readable = false;
  bool writable = false;
  bool failed = false;  // error or hang-up: the next call on the descriptor tells which
};

// Waits until at least one item is ready or timeoutMs passes (-1: no limit).
// The number of ready items, 0 on time-out, -1 on failure.
int Poll(std::span<PollItem> items, int timeoutMs);

// A descriptor that Raise, from any thread, makes readable until Clear (an
// eventfd on Linux; on Windows, where WSAPoll waits on sockets only, a
// loopback datagram socket connected to itself).
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool valid() const { return fd_ != kNoSocket; }
  NativeSocket fd() const { return fd_; }
  void Raise();
  void Clear();

 private:
  NativeSocket fd_ = kNoSocket;
};

}  // namespace platform
