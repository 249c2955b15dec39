#include "server/connection_loop.h"

#include <openssl/err.h>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "platform/peer_owner.h"

namespace zk {
namespace {

constexpr int kAcceptPauseMs = 50;      // after running out of descriptors
constexpr size_t kAcceptsPerTurn = 64;  // then the open connections get a turn
constexpr int kLongestWaitMs = 60000;

// The phases in which a deadline runs and the socket is polled. A connection whose request is
// queued or running is in neither set, so a command may take as long as it needs.
bool Timed(TlsConnection::Phase p) {
  return p == TlsConnection::Phase::Handshake || p == TlsConnection::Phase::Reading ||
         p == TlsConnection::Phase::Writing;
}

}  // namespace

PeerVerdict JudgePeer(const std::optional<platform::UserIdentity>& owner, const platform::UserIdentity& served,
                      bool acceptUnknown) {
  if (!owner) return acceptUnknown ? PeerVerdict::ServedUnknown : PeerVerdict::Unknown;
  return *owner == served ? PeerVerdict::Served : PeerVerdict::OtherUser;
}

ConnectionLoop::ConnectionLoop(SSL_CTX* context, platform::Socket listener, RequestQueue& queue,
                               ConnectionLimits limits)
    : context_(context), listener_(std::move(listener)), queue_(queue), limits_(std::move(limits)) {
  listener_.SetNonBlocking();
}

ConnectionLoop::~ConnectionLoop() { Stop(); }

void ConnectionLoop::Start() {
  for (size_t i = 0; i < limits_.handshakeThreads; ++i) handshakeThreads_.emplace_back([this] { RunHandshakes(); });
  thread_ = std::thread([this] { Run(); });
}

void ConnectionLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.Raise();
  if (thread_.joinable()) thread_.join();
  StopHandshakes();  // also when the loop's thread never started
}

void ConnectionLoop::Answer(uint64_t connection, std::optional<WipedText> answer) {
  {
    std::lock_guard lock(mutex_);
    answers_.emplace_back(connection, std::move(answer));
  }
  wake_.Raise();
}

void ConnectionLoop::Guarded(TlsConnection& connection, void (*step)(TlsConnection&)) {
  // Whatever goes wrong on one connection (out of memory included) ends
  // that connection only.
  try {
    step(connection);
  } catch (const std::exception& e) {
    connection.Close();
    log_.ReadLogSwitch();
    log_.Logf("  [Listener] connection closed after an unexpected error: %s", e.what());
  } catch (...) {
    connection.Close();
    log_.ReadLogSwitch();
    log_.Logf("  [Listener] connection closed after an unexpected error");
  }
}

void ConnectionLoop::Handshake(TlsConnection& connection) {
  // Only the step that takes in the client's hello is worth a thread's
  // hand-over; the rest of a handshake costs less than the hand-over.
  if (handshakeThreads_.empty() || !connection.helloPending()) {
    Guarded(connection, [](TlsConnection& t) { t.Advance(); });
    Settle(connection);
    return;
  }
  lent_.insert(connection.id());
  try {
    {
      std::lock_guard lock(handshakeMutex_);
      handshakes_.push_back(&connection);
    }
    handshakeWaiting_.notify_one();
  } catch (...) {
    lent_.erase(connection.id());  // stays with the loop, tried again at its next readiness
    throw;
  }
}

// A handshake thread: takes one lent connection after another, lets its
// handshake (and the reading that follows at once) go as far as the socket
// allows, and hands it back through the loop's wake event.
void ConnectionLoop::RunHandshakes() {
  for (;;) {
    TlsConnection* connection = nullptr;
    {
      std::unique_lock lock(handshakeMutex_);
      handshakeWaiting_.wait(lock, [this] { return stopHandshakes_ || !handshakes_.empty(); });
      if (stopHandshakes_) return;
      connection = handshakes_.front();
      handshakes_.pop_front();
    }
    std::string error;
    try {
      connection->Advance();
    } catch (const std::exception& e) {
      connection->Close();
      error = *e.what() ? e.what() : "unknown";
    } catch (...) {
      connection->Close();
      error = "unknown";
    }
    ERR_clear_error();
    try {
      std::lock_guard lock(handshakeMutex_);
      handshakesDone_.emplace_back(connection->id(), std::move(error));
    } catch (...) {
      // Without room to hand it back the connection cannot be served: the
      // loop finds it among the lent ones when it stops. Nothing else to do.
      continue;
    }
    wake_.Raise();
  }
}

void ConnectionLoop::TakeBackHandshakes() {
  std::vector<std::pair<uint64_t, std::string>> done;
  {
    std::lock_guard lock(handshakeMutex_);
    done.swap(handshakesDone_);
  }
  for (auto& [id, error] : done) {
    lent_.erase(id);
    auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    if (!error.empty()) {
      log_.ReadLogSwitch();
      log_.Logf("  [Listener] connection closed after an unexpected error: %s", error.c_str());
    }
    Settle(*it->second);
  }
}

void ConnectionLoop::StopHandshakes() {
  {
    std::lock_guard lock(handshakeMutex_);
    stopHandshakes_ = true;
    handshakes_.clear();
  }
  handshakeWaiting_.notify_all();
  for (auto& t : handshakeThreads_) t.join();
  handshakeThreads_.clear();
}

void ConnectionLoop::Settle(TlsConnection& connection) {
  if (connection.phase() == TlsConnection::Phase::Reading) {
    size_t held = 0;
    for (const auto& [id, c] : connections_)
      if (!Lent(*c)) held += c->receivedBytes();
    if (held > limits_.maxBufferedBytes) connection.Close();
    return;
  }
  if (connection.phase() != TlsConnection::Phase::Complete) return;
  try {
    QueuedRequest request{connection.id(), connection.TakeRequest()};
    if (!queue_.Push(std::move(request))) connection.Close();
  } catch (...) {
    connection.Close();  // a request that cannot be queued is not left waiting
    throw;
  }
}

void ConnectionLoop::Admit(platform::Socket socket) {
  if (connections_.size() >= limits_.maxConnections) return;  // closed at once
  if (limits_.peerUser) {
    auto owner = platform::LoopbackPeerOwner(socket);
    switch (JudgePeer(owner, *limits_.peerUser, limits_.acceptUnknownPeer)) {
      case PeerVerdict::Served:
        break;
      case PeerVerdict::ServedUnknown:
        log_.ReadLogSwitch();
        log_.Logf("  [Listener] the owner of the peer's socket is not known; served (test build)");
        break;
      case PeerVerdict::OtherUser:
        log_.ReadLogSwitch();
        log_.Logf("  [Listener] connection refused: the peer's socket belongs to user %s", owner->text.c_str());
        return;
      case PeerVerdict::Unknown:
        log_.ReadLogSwitch();
        log_.Logf("  [Listener] connection refused: the owner of the peer's socket is not known");
        return;
    }
  }
  SSL* ssl = SSL_new(context_);
  if (!ssl) return;
  // OpenSSL takes the descriptor as an int on every system (a Windows
  // SOCKET's value fits one).
  if (SSL_set_fd(ssl, static_cast<int>(socket.fd())) != 1) {
    SSL_free(ssl);
    return;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(limits_.readDeadlineMs);
  uint64_t id = nextId_++;
  auto connection = std::make_unique<TlsConnection>(id, std::move(socket), ssl, deadline);
  TlsConnection& c = *connection;
  connections_.emplace(id, std::move(connection));
  Handshake(c);  // the client's hello is usually there already
}

void ConnectionLoop::AcceptWaiting() {
  for (size_t i = 0; i < kAcceptsPerTurn; ++i) {
    platform::Socket socket;
    auto result = platform::AcceptNonBlocking(listener_, socket);
    if (result == platform::AcceptResult::NoneWaiting) return;
    if (result == platform::AcceptResult::Failed) {
      // A listener with a client waiting stays readable, so polling it while accepts fail would
      // spin. Run leaves it out of the poll set until this moment has passed.
      acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
      return;
    }
    Admit(std::move(socket));
  }
}

void ConnectionLoop::TakeAnswers() {
  std::vector<std::pair<uint64_t, std::optional<WipedText>>> answers;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that the lock is not held while SetAnswer writes to sockets; the request
    // thread can hand in its next answer meanwhile.
    answers.swap(answers_);
  }
  for (auto& [id, answer] : answers) {
    auto it = connections_.find(id);
    // Ids are not reused, so a late answer is dropped here and cannot reach a newer connection.
    if (it == connections_.end()) continue;
    TlsConnection& c = *it->second;
    if (!answer) {
      c.Close();
      continue;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(limits_.answerDeadlineMs);
    try {
      c.SetAnswer(std::move(*answer), deadline);
    } catch (...) {
      c.Close();
    }
  }
}

void ConnectionLoop::Sweep() {
  std::erase_if(connections_, [this](const auto& entry) {
    return !Lent(*entry.second) && entry.second->phase() == TlsConnection::Phase::Done;
  });
}

int ConnectionLoop::MillisecondsToNextDeadline() const {
  auto now = Clock::now();
  auto next = Clock::time_point::max();
  for (const auto& [id, c] : connections_)
    if (!Lent(*c) && Timed(c->phase())) next = std::min(next, c->deadline());
  if (acceptPausedUntil_ > now) next = std::min(next, acceptPausedUntil_);
  if (next == Clock::time_point::max()) return -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return static_cast<int>(std::clamp<long long>(ms, 0, kLongestWaitMs));
}

void ConnectionLoop::Run() {
  std::vector<platform::PollItem> items;
  std::vector<TlsConnection*> polled;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    try {
      TakeAnswers();
      TakeBackHandshakes();
      auto now = Clock::now();
      for (auto& [id, c] : connections_) {
        if (!Lent(*c) && Timed(c->phase()) && c->deadline() <= now) {
          c->Expire();
          Settle(*c);
        }
      }
      Sweep();

      items.clear();
      polled.clear();
      items.push_back({.fd = wake_.fd(), .wantRead = true});
      bool listening = acceptPausedUntil_ <= now;
      if (listening) items.push_back({.fd = listener_.fd(), .wantRead = true});
      for (auto& [id, c] : connections_) {
        if (Lent(*c) || !Timed(c->phase())) continue;
        items.push_back({.fd = c->fd(), .wantRead = c->wantsRead(), .wantWrite = c->wantsWrite()});
        polled.push_back(c.get());
      }
      if (platform::Poll(items, MillisecondsToNextDeadline()) < 0) continue;
      if (items[0].readable) wake_.Clear();
      size_t first = listening ? 2 : 1;
      for (size_t i = 0; i < polled.size(); ++i) {
        const auto& item = items[first + i];
        if (!item.readable && !item.writable && !item.failed) continue;
        if (polled[i]->phase() == TlsConnection::Phase::Handshake) {
          Handshake(*polled[i]);
          continue;
        }
        Guarded(*polled[i], [](TlsConnection& t) { t.Advance(); });
        Settle(*polled[i]);
      }
      Sweep();  // closed ones leave room for new ones
      if (listening && (items[1].readable || items[1].failed)) AcceptWaiting();
    } catch (const std::exception& e) {
      // Out of memory between connections: let the others go on, take new
      // ones a little later.
      acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
      log_.ReadLogSwitch();
      log_.Logf("  [Listener] unexpected error: %s", e.what());
    } catch (...) {
      acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
    }
    ERR_clear_error();
  }
  StopHandshakes();  // no thread holds a connection any more
  connections_.clear();
}

}  // namespace zk
