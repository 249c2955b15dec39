// Cost of the listener's peer check: for fresh loopback connections, the
// time to find the owner of the peer's socket (platform::LoopbackPeerOwner),
// as the listener does once per accepted connection.
//
// usage: peer_check_bench [--connections N]
// Prints the median and the 99th percentile in microseconds.
#include <openssl/bio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/peer_owner.h"
#include "platform/tcp_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BioFree {
  // Closes the client's socket as well, so each loop turn drops its own connection before the next
  // one opens.
  void operator()(BIO* b) const { BIO_free_all(b); }
};

}  // namespace

int main(int argc, char** argv) {
  size_t connections = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--connections") == 0 && i + 1 < argc) {
      // Text that is not a number parses as 0 and is raised to 1, so there is at least one sample
      // and size() - 1 below cannot wrap.
      connections = std::clamp<size_t>(std::strtoul(argv[++i], nullptr, 10), 1, 100000);
    } else {
      std::fprintf(stderr, "usage: peer_check_bench [--connections N]\n");
      return 2;
    }
  }
  platform::Socket listener;
  uint16_t port = 0;
  // Stops at the first port that can be listened on; port stays 0 when none can.
  for (uint16_t candidate = 54300; candidate < 54400 && port == 0; ++candidate)
    if (platform::ListenOnLoopback(candidate, listener) == platform::ListenResult::Ok) port = candidate;
  if (port == 0) {
    std::fprintf(stderr, "peer check: no free port in 54300..54399\n");
    return 1;
  }
  const platform::UserIdentity self = platform::CurrentUserId();
  std::vector<double> micros;
  micros.reserve(connections);
  std::string address = "127.0.0.1:" + std::to_string(port);
  for (size_t i = 0; i < connections; ++i) {
    std::unique_ptr<BIO, BioFree> client(BIO_new_connect(address.c_str()));
    // The connect completes against the listener's backlog before Accept runs, which lets one
    // thread play both ends.
    if (!client || BIO_do_connect(client.get()) != 1) {
      std::fprintf(stderr, "peer check: cannot connect to %s\n", address.c_str());
      return 1;
    }
    platform::Socket accepted = platform::Accept(listener);
    auto start = Clock::now();
    // The client is still open here, so its socket exists to be looked up; connecting and
    // accepting stay outside the timed span.
    auto owner = platform::LoopbackPeerOwner(accepted);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // This process opened the client itself, so any other owner is a wrong answer and ends the
    // run.
    if (!owner || *owner != self) {
      std::fprintf(stderr, "peer check: the peer's owner was not found\n");
      return 1;
    }
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    // Needs the sorted order: with 2000 samples, 0.5 reads index 1000 and 0.99 index 1980; the cap
    // keeps q near 1 in range.
    return micros[std::min(micros.size() - 1, static_cast<size_t>(q * static_cast<double>(micros.size())))];
  };
  std::printf("peer check per connection: p50 %.1f us, p99 %.1f us (%zu connections)\n", at(0.5), at(0.99),
              connections);
  return 0;
}
