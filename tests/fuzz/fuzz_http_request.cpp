// The request reader and parser on arbitrary bytes: the input arrives in
// chunks as TLS records would bring it (sizes from the first byte), the
// reader stops where the connection's reader stops, and the parsed record
// goes through every look-up the dispatcher makes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/request_record.h"
#include "server/http_exchange.h"
#include "server/http_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 97;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string received;
  size_t expected = 0;
  for (size_t at = 0; at < input.size() && received.size() < zk::kMaxRequestBytes; at += chunk) {
    received.append(input, at, chunk);
    if (expected == 0) expected = zk::ExpectedRequestLength(received);
    if (expected != 0 && received.size() >= expected) break;
  }
  if (zk::RequestComplete(received) && expected > received.size()) __builtin_trap();

  std::string answer;
  zk::AnswerRequest(
      received,
      [](const zk::RequestRecord& record, std::string& body) {
        for (const char* name : {"a0", "a1", "a2", "a3", "a4", "a10", ""}) {
          if (auto value = zk::GetParameterValue(record, name)) body += zk::DecodeParameter(*value).size() % 10 + '0';
        }
        for (const char* name : {"User-Agent", "Origin", "Referer", "Content-Length"}) zk::GetHeaderValue(record, name);
        std::string userAgent;
        int type = zk::kBrowserUnknown;
        zk::ClassifyBrowser(record, userAgent, type);
        if (userAgent.size() > zk::kUserAgentCopyBytes) __builtin_trap();
        if (record.headers.size() > zk::kMaxRequestHeaders || record.parameters.size() > zk::kMaxRequestParameters)
          __builtin_trap();
        return record.method.size() % 2;
      },
      answer);
  return 0;
}
