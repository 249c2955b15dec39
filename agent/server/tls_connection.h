// One accepted connection as the connection loop drives it, never blocking:
// TLS handshake and request reading under one read deadline, then waiting
// for the request thread's answer, then writing it under its own deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <openssl/ssl.h>

#include "base/secure_text.h"
#include "platform/tcp_socket.h"

namespace zk {

using Clock = std::chrono::steady_clock;

class TlsConnection {
 public:
  enum class Phase {
    Handshake,
    Reading,
    Complete,  // the request is read: hand it to the request thread
    Waiting,   // handed over, waiting for the answer
    Writing,
    Done,  // close it
  };

  // Takes the session (already attached to the socket) and the socket.
  TlsConnection(uint64_t id, platform::Socket socket, SSL* ssl, Clock::time_point readDeadline);
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  uint64_t id() const { return id_; }
  platform::NativeSocket fd() const { return socket_.fd(); }
  Phase phase() const { return phase_; }
  bool wantsRead() const { return wantRead_; }
  bool wantsWrite() const { return wantWrite_; }
  // When the current phase ends by time (none while Waiting).
  Clock::time_point deadline() const { return deadline_; }
  size_t receivedBytes() const { return received_.text().size(); }
  // The client's hello has not been taken in yet: the handshake's costly
  // step (key exchange, signature) is still to come.
  bool helloPending() const { return phase_ == Phase::Handshake && SSL_get_state(ssl_) == TLS_ST_BEFORE; }

  // Goes on with the handshake, the reading or the writing as far as the
  // socket allows.
  void Advance();
  // The deadline has passed: a request read in part is complete with what
  // arrived, anything else ends.
  void Expire();
  // Complete -> Waiting: the request text, moved out.
  WipedText TakeRequest();
  // Waiting -> Writing (the answer bytes, written within writeDeadline).
  void SetAnswer(WipedText answer, Clock::time_point writeDeadline);
  // -> Done.
  void Close() { phase_ = Phase::Done; }

 private:
  void Handshake();
  void Read();
  void Write();
  // After a failed call: wait for the socket (true) or give up (false).
  bool WaitFor(int sslError);
  void EndOfRequest();

  uint64_t id_;
  platform::Socket socket_;
  SSL* ssl_;
  Phase phase_ = Phase::Handshake;
  Clock::time_point deadline_;
  bool wantRead_ = true;
  bool wantWrite_ = false;
  size_t expected_ = 0;  // the whole request's length once its head is in
  WipedText received_;
  WipedText answer_;
  size_t written_ = 0;
};

}  // namespace zk
