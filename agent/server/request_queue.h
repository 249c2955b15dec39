// Complete requests waiting for the request thread, in the order their
// reading ended. While the request thread runs a command (a modal dialog's
// own event loop included) new requests wait here for their turn; the
// request thread takes the next one only once the command has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/secure_text.h"

namespace zk {

struct QueuedRequest {
  uint64_t connection = 0;  // who gets the answer
  WipedText text;           // the received bytes
};

class RequestQueue {
 public:
  explicit RequestQueue(size_t capacity) : capacity_(capacity) {}

  // False (and the request dropped) when `capacity` requests already wait
  // or the queue is closed.
  bool Push(QueuedRequest request);

  // The oldest request; waits for one. Nothing once the queue is closed.
  std::optional<QueuedRequest> Pop();
  // The oldest request if one waits, without waiting.
  std::optional<QueuedRequest> TryPop();

  // Wakes every waiting Pop; later pushes are refused.
  void Close();

  size_t size() const;

  // Called (on the pushing thread) after each accepted push, e.g. for a host
  // whose request thread runs an event loop of its own.
  void SetArrivalNotifier(std::function<void()> notify);

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<QueuedRequest> waiting_;
  std::function<void()> notify_;
  bool closed_ = false;
};

}  // namespace zk
