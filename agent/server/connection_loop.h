// The I/O side of the listener, on a thread of its own: accepts connections,
// checks who is calling, runs every request read and answer write at once
// without blocking, and hands complete requests to the request queue. The
// costly step of a TLS handshake (taking in the client's hello: the key
// exchange and the certificate's signature) runs on a few handshake
// threads, so that it never holds up the other connections' reads and
// writes. The request thread answers through Answer().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "base/diagnostic_log.h"
#include "platform/peer_owner.h"
#include "platform/poller.h"
#include "platform/tcp_socket.h"
#include "server/request_queue.h"
#include "server/tls_connection.h"

namespace zk {

struct ConnectionLimits {
  // Handshake, head and body together, from the accept on.
  int readDeadlineMs = 10000;
  // Writing the answer, from the moment it is ready.
  int answerDeadlineMs = 10000;
  // Open connections, queued and running requests included; more are
  // closed at once.
  size_t maxConnections = 64;
  // Request bytes held by all connections together.
  size_t maxBufferedBytes = 16u << 20;
  // Only peers whose socket belongs to this user are served (none: anyone).
  std::optional<platform::UserIdentity> peerUser;
  // A peer whose socket's owner cannot be told is served too. Only the
  // agent's test build sets it, for Wine, whose TCP table names no owner.
  bool acceptUnknownPeer = false;
  // Threads that run the TLS handshakes (0: the loop's own thread does).
  size_t handshakeThreads = 2;
};

enum class PeerVerdict { Served, ServedUnknown, OtherUser, Unknown };

// Whether a peer whose socket belongs to owner (nothing: not known) is
// served when only served's connections are.
PeerVerdict JudgePeer(const std::optional<platform::UserIdentity>& owner, const platform::UserIdentity& served,
                      bool acceptUnknown);

class ConnectionLoop {
 public:
  // The context must outlive the loop; the queue too.
  ConnectionLoop(SSL_CTX* context, platform::Socket listener, RequestQueue& queue, ConnectionLimits limits);
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  void Start();
  // Ends the thread and closes every connection.
  void Stop();

  // From the request thread: the answer bytes for a request, or nothing to
  // close its connection without an answer. Never waits on the peer.
  void Answer(uint64_t connection, std::optional<WipedText> answer);

 private:
  void Run();
  void AcceptWaiting();
  void Admit(platform::Socket socket);
  void TakeAnswers();
  void Sweep();  // drops the closed connections
  void Settle(TlsConnection& connection);
  void Guarded(TlsConnection& connection, void (*step)(TlsConnection&));
  int MillisecondsToNextDeadline() const;
  // Handshakes: a connection whose client hello is to be taken in is lent
  // to a handshake thread and left alone by the loop until it comes back.
  void Handshake(TlsConnection& connection);
  void TakeBackHandshakes();
  void RunHandshakes();
  void StopHandshakes();
  bool Lent(const TlsConnection& connection) const { return lent_.count(connection.id()) != 0; }

  SSL_CTX* context_;
  platform::Socket listener_;
  RequestQueue& queue_;
  ConnectionLimits limits_;
  CDataProcess log_;

  platform::WakeEvent wake_;
  std::thread thread_;
  std::mutex mutex_;  // guards answers_ and stop_
  std::vector<std::pair<uint64_t, std::optional<WipedText>>> answers_;
  bool stop_ = false;

  std::vector<std::thread> handshakeThreads_;
  std::mutex handshakeMutex_;  // guards the three below
  std::condition_variable handshakeWaiting_;
  std::deque<TlsConnection*> handshakes_;                         // lent, not yet taken by a thread
  std::vector<std::pair<uint64_t, std::string>> handshakesDone_;  // id, unexpected error ("" none)
  bool stopHandshakes_ = false;

  // Loop thread only.
  std::set<uint64_t> lent_;  // connections a handshake thread holds
  std::map<uint64_t, std::unique_ptr<TlsConnection>> connections_;
  uint64_t nextId_ = 1;
  Clock::time_point acceptPausedUntil_{};
};

}  // namespace zk
