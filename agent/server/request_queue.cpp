/*
 * A bounded first-in, first-out queue under one mutex, filled by the connection loop and emptied
 * by the request thread.
 */
#include "server/request_queue.h"

namespace zk {

bool RequestQueue::Push(QueuedRequest request) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || waiting_.size() >= capacity_) return false;
    waiting_.push_back(std::move(request));
    // Copied so that it can be called after the lock is released; a notifier that calls TryPop or
    // size would otherwise deadlock.
    notify = notify_;
  }
  arrived_.notify_one();
  if (notify) notify();
  return true;
}

std::optional<QueuedRequest> RequestQueue::Pop() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
  // Empty after the wait means closed, because Close also drops what was still waiting.
  if (waiting_.empty()) return std::nullopt;
  QueuedRequest next = std::move(waiting_.front());
  waiting_.pop_front();
  return next;
}

std::optional<QueuedRequest> RequestQueue::TryPop() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) return std::nullopt;
  QueuedRequest next = std::move(waiting_.front());
  waiting_.pop_front();
  return next;
}

void RequestQueue::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_.clear();
  }
  arrived_.notify_all();
}

size_t RequestQueue::size() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void RequestQueue::SetArrivalNotifier(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

}  // namespace zk
