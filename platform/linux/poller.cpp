/*
 * Waits on a set of descriptors with poll and offers an eventfd to signal a waiting loop. Raise
 * makes the eventfd readable and it stays so until Clear, so several raises before one Clear count
 * as a single wake. Poll writes its findings back into the caller's items.
 */
#include "platform/poller.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace platform {

int Poll(std::span<PollItem> items, int timeoutMs) {
  std::vector<pollfd> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = items[i].fd;
    fds[i].events = static_cast<short>((items[i].wantRead ? POLLIN : 0) | (items[i].wantWrite ? POLLOUT : 0));
  }
  int n;
  // A wait interrupted by a signal starts again with the full timeout.
  do {
    n = poll(fds.data(), fds.size(), timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].readable = (fds[i].revents & POLLIN) != 0;
    items[i].writable = (fds[i].revents & POLLOUT) != 0;
    // poll reports these conditions even for an item that asked for neither reading nor writing.
    items[i].failed = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return n;
}

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::Raise() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);  // a full counter is still readable
}

void WakeEvent::Clear() {
  uint64_t value;
  // One read resets the whole counter to zero; with nothing raised the non-blocking read returns
  // at once.
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

}  // namespace platform
