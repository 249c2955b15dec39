#include "server/http_exchange.h"

#include <chrono>
#include <memory>

#include <openssl/crypto.h>

#include "base/text.h"
#include "server/http_parser.h"

namespace zk {
namespace {

using Clock = std::chrono::steady_clock;

class Deadline {
 public:
  explicit Deadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(ms)) {}
  // Milliseconds left, at least 1 while time remains, 0 when it has run out.
  int Remaining() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
  }

 private:
  Clock::time_point end_;
};

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

// Both answers carry a fixed Server header and the same allow-all CORS
// headers on purpose: pages and the bank's monitoring have always seen
// exactly these bytes. The agent is not Apache.
const char kPreflightAnswer[] =
    "HTTP/1.1 200 OK\r\nServer: Apache/2.0.61 (Unix)\r\nAccess-Control-Allow-Origin: * \r\n"
    "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\nContent-Length: 0\r\n"
    "Access-Control-Allow-Headers: X-PINGOTHER\r\nContent-Type: text/plain\r\n\r\n";

std::string FormatCommandAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nServer: Apache/2.0.61 (Unix)\r\nAccess-Control-Allow-Origin: * \r\n"
         "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nAccess-Control-Allow-Headers: X-PINGOTHER\r\nContent-Type: text/plain\r\n\r\n" + body;
}

bool AnswerRequest(std::string& received, const RequestDispatcher& dispatcher, std::string& answer) {
  RequestRecord record;
  ParseRequestHead(record, received);
  if (!GetHeaderValue(record, "User-Agent")) return false;
  if (!StartsWithNoCase(received, "POST") && !StartsWithNoCase(received, "GET")) {
    answer = kPreflightAnswer;
    return true;
  }
  ParseQuery(record);
  std::string body;
  if (dispatcher(record, body) != 0) return false;
  answer = FormatCommandAnswer(body);
  return true;
}

int HandleConnection(SSL* rawSsl, platform::Socket socket, const RequestDispatcher& dispatcher, int deadlineMs) {
  std::unique_ptr<SSL, SslFree> ssl(rawSsl);
  Deadline deadline(deadlineMs);
  auto arm = [&]() {
    int left = deadline.Remaining();
    if (left > 0) socket.SetTimeouts(left);
    return left > 0;
  };
  if (!arm() || SSL_accept(ssl.get()) != 1) return 0;

  std::string received;
  received.reserve(kFirstReadBytes);
  // Read until the head and any announced body are in, the peer stops
  // sending, the deadline passes or the size limit is reached.
  char chunk[16384];
  size_t expected = 0;
  while (received.size() < kMaxRequestBytes && arm()) {
    size_t room = std::min(sizeof chunk, kMaxRequestBytes - received.size());
    int n = SSL_read(ssl.get(), chunk, static_cast<int>(room));
    if (n <= 0) break;
    received.append(chunk, static_cast<size_t>(n));
    if (expected == 0) expected = ExpectedRequestLength(received);
    if (expected != 0 && received.size() >= expected) break;
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  if (received.empty()) return 0;

  // The request may carry a PIN in its query: wipe it on every way out.
  struct Wipe {
    std::string& text;
    ~Wipe() {
      if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
  } wipeRequest{received};

  std::string answer;
  if (AnswerRequest(received, dispatcher, answer) && arm()) {
    size_t done = 0;
    while (done < answer.size()) {
      int n =
          SSL_write(ssl.get(), answer.data() + done, static_cast<int>(std::min<size_t>(answer.size() - done, 1 << 30)));
      if (n <= 0 || !arm()) break;
      done += static_cast<size_t>(n);
    }
  }
  // No close notification, as the pages expect: the socket closes below.
  return 0;
}

}  // namespace zk
