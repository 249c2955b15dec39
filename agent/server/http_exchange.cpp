#include "server/http_exchange.h"

#include "base/secure_text.h"
#include "base/text.h"
#include "server/http_parser.h"

namespace zk {

// Both answers carry a fixed Server header and the same allow-all CORS
// headers on purpose: pages and the bank's monitoring have always seen
// exactly these bytes. The agent is not Apache.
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
  WipedText body;  // may hold deciphered data
  if (dispatcher(record, body.text()) != 0) return false;
  answer = FormatCommandAnswer(body.text());
  return true;
}

}  // namespace zk
