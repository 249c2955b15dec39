#include "server/tls_connection.h"

#include <openssl/err.h>

#include <algorithm>

#include "base/secure_bytes.h"
#include "server/http_exchange.h"
#include "server/http_parser.h"

namespace zk {

TlsConnection::TlsConnection(uint64_t id, platform::Socket socket, SSL* ssl, Clock::time_point readDeadline)
    : id_(id), socket_(std::move(socket)), ssl_(ssl), deadline_(readDeadline) {
  // The answer buffer stays put between calls; it may go out in parts.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A peer that half-closes without a close notification still gets its
  // answer: the end of its data is not an error of the session.
  SSL_set_options(ssl_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_set_accept_state(ssl_);
}

TlsConnection::~TlsConnection() {
  // No close notification, as the pages expect: the socket just closes.
  SSL_free(ssl_);
  ERR_clear_error();
}

void TlsConnection::Advance() {
  switch (phase_) {
    case Phase::Handshake:
      Handshake();
      break;
    case Phase::Reading:
      Read();
      break;
    case Phase::Writing:
      Write();
      break;
    case Phase::Waiting:
    case Phase::Complete:
    case Phase::Done:
      break;
  }
}

void TlsConnection::Expire() {
  if (phase_ == Phase::Reading && !received_.text().empty())
    EndOfRequest();
  else if (phase_ != Phase::Complete && phase_ != Phase::Waiting)
    phase_ = Phase::Done;
}

bool TlsConnection::WaitFor(int sslError) {
  wantRead_ = sslError == SSL_ERROR_WANT_READ;
  wantWrite_ = sslError == SSL_ERROR_WANT_WRITE;
  return wantRead_ || wantWrite_;
}

void TlsConnection::Handshake() {
  ERR_clear_error();
  int r = SSL_accept(ssl_);
  if (r == 1) {
    phase_ = Phase::Reading;
    Read();
    return;
  }
  if (!WaitFor(SSL_get_error(ssl_, r))) phase_ = Phase::Done;
}

void TlsConnection::Read() {
  std::string& text = received_.text();
  SecureArray<16384> chunk;  // request bytes may hold a PIN block or key text
  for (;;) {
    if (text.size() >= kMaxRequestBytes) break;
    size_t room = std::min(chunk.size(), kMaxRequestBytes - text.size());
    ERR_clear_error();
    int n = SSL_read(ssl_, chunk.data(), static_cast<int>(room));
    if (n > 0) {
      if (text.empty()) text.reserve(kFirstReadBytes);
      received_.Append(std::string_view(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(n)));
      if (expected_ == 0) expected_ = ExpectedRequestLength(text);
      if (expected_ != 0 && text.size() >= expected_) break;
      continue;
    }
    int error = SSL_get_error(ssl_, n);
    if (WaitFor(error)) return;
    // The peer sends nothing more (closed, half-closed or failed): what
    // arrived is the request.
    break;
  }
  if (text.empty())
    phase_ = Phase::Done;
  else
    EndOfRequest();
}

void TlsConnection::EndOfRequest() {
  phase_ = Phase::Complete;
  wantRead_ = wantWrite_ = false;
}

WipedText TlsConnection::TakeRequest() {
  phase_ = Phase::Waiting;
  return std::move(received_);
}

void TlsConnection::SetAnswer(WipedText answer, Clock::time_point writeDeadline) {
  answer_ = std::move(answer);
  written_ = 0;
  deadline_ = writeDeadline;
  phase_ = Phase::Writing;
  Write();
}

void TlsConnection::Write() {
  const std::string& text = answer_.text();
  while (written_ < text.size()) {
    size_t part = std::min<size_t>(text.size() - written_, 1 << 30);
    ERR_clear_error();
    int n = SSL_write(ssl_, text.data() + written_, static_cast<int>(part));
    if (n > 0) {
      written_ += static_cast<size_t>(n);
      continue;
    }
    if (!WaitFor(SSL_get_error(ssl_, n))) phase_ = Phase::Done;  // a failed write costs only this connection
    return;
  }
  phase_ = Phase::Done;
}

}  // namespace zk
