#include "server/http_exchange.h"

#include <chrono>
#include <memory>

#include "base/openssl_handles.h"
#include "base/secure_text.h"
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

}  // namespace

const char kPreflightAnswer[] =
    "HTTP/1.1 200 OK\r\nServer: Apache/2.0.61 (Unix)\r\nAccess-Control-Allow-Origin: * \r\n"
    "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\nContent-Length: 0\r\n"
    "Access-Control-Allow-Headers: X-PINGOTHER\r\nContent-Type: text/plain\r\n\r\n";

std::string FormatCommandAnswer(const std::string& body) {
  // Built in one block: the body may carry deciphered data, and the caller
  // wipes this one copy.
  constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nServer: Apache/2.0.61 (Unix)\r\nAccess-Control-Allow-Origin: * \r\n"
      "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\nContent-Length: ";
  constexpr std::string_view kTail =
      "\r\nAccess-Control-Allow-Headers: X-PINGOTHER\r\nContent-Type: text/plain\r\n\r\n";
  std::string length = std::to_string(body.size());
  std::string answer;
  answer.reserve(kHead.size() + length.size() + kTail.size() + body.size());
  answer.append(kHead).append(length).append(kTail).append(body);
  return answer;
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
  WipeOnExit wipeBody(body);
  if (dispatcher(record, body) != 0) return false;
  answer = FormatCommandAnswer(body);
  return true;
}

int HandleConnection(SSL* rawSsl, platform::Socket socket, const RequestDispatcher& dispatcher, int deadlineMs) {
  ossl::Ssl ssl(rawSsl);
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
  SecureWipe(chunk, sizeof chunk);
  if (received.empty()) return 0;

  // The request may carry a PIN in its query, the answer deciphered data:
  // both are wiped on every way out.
  WipeOnExit wipeRequest(received);
  std::string answer;
  WipeOnExit wipeAnswer(answer);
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
