#include "server/http_exchange.h"

#include "base/text.h"
#include "server/http_parser.h"
#include "server/wiped_text.h"

namespace zk {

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
  WipedText body;  // may hold deciphered data
  if (dispatcher(record, body.text()) != 0) return false;
  answer = FormatCommandAnswer(body.text());
  return true;
}

}  // namespace zk
