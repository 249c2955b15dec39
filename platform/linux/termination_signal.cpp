/*
 * Turns SIGTERM, SIGINT and SIGHUP into one ordinary call of the callback on a detached thread.
 */
#include "platform/termination_signal.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace platform {

void HandleTerminationRequests(std::function<void()> onTerminate) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // New threads inherit this mask, so call this before starting any others.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onTerminate = std::move(onTerminate)] {
    int received = 0;
    while (sigwait(&set, &received) != 0) {
    }
    onTerminate();
  }).detach();
}

}  // namespace platform
