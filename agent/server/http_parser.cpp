/*
 * Scans the received bytes in place, so a record is good only as long as those bytes stay where
 * they are. While a request is being read, ExpectedRequestLength tells from the text so far how
 * long the whole will be. Once it is complete, ParseRequestHead fills the record and ParseQuery
 * then splits the target found there.
 */
#include "server/http_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "base/text.h"

namespace zk {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

int ParseRequestHead(RequestRecord& record, std::string_view text) {
  record.text = text;
  record.headers.clear();
  size_t i = 0;
  while (i < text.size() && !IsSpace(text[i])) ++i;
  // Text that ends within the first word, or has CR LF right after it, stops here with the method
  // not set. A bare LF goes on with an empty target.
  if (i == text.size() || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) return -1;
  record.method = text.substr(0, i);

  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  while (i < text.size() && !IsSpace(text[i])) ++i;
  record.target = text.substr(start, i - start);

  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] == '\r' || text[i] == '\n') {
    record.version = "HTTP/1.0";
  } else {
    start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    record.version = text.substr(start, i - start);
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
  }
  // The line end of the request line.
  if (i < text.size() && text[i] == '\r') ++i;
  if (i < text.size() && text[i] == '\n') ++i;

  while (i < text.size()) {
    size_t lineEnd = i;
    while (lineEnd < text.size() && text[lineEnd] != '\r' && text[lineEnd] != '\n') ++lineEnd;
    std::string_view line = text.substr(i, lineEnd - i);
    size_t next = lineEnd;
    // CR LF, a lone CR and a lone LF each count as one line end.
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') ++next;
    if (line.empty()) return 0;  // the blank line ends the head
    size_t colon = line.find(':');
    // Lines without a colon, and headers beyond the limit, are skipped without an error. "Host: a"
    // gives the name "Host" and the value "a".
    if (colon != std::string_view::npos && record.headers.size() < kMaxRequestHeaders) {
      size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      record.headers.push_back({line.substr(0, colon), line.substr(v)});
      if (v == line.size()) return -1;  // a name without a value ends the head
    }
    i = next;
  }
  return 0;
}

int ParseQuery(RequestRecord& record) {
  record.parameters.clear();
  std::string_view target = record.target;
  if (target.empty()) return -1;
  if (target.size() < 3) return 0;
  size_t q = target.find('?', 2);
  if (q == std::string_view::npos) return 0;
  // Each name runs to the next "=" (an "&" before it belongs to the name);
  // its value runs to the next "&" or blank.
  std::string_view query = target.substr(q + 1);
  // "a=1&b" gives a with the value 1, then b without one; "a&b=2" gives a single parameter named
  // "a&b".
  while (!query.empty() && record.parameters.size() < kMaxRequestParameters) {
    size_t eq = query.find('=');
    if (eq == std::string_view::npos) {
      record.parameters.push_back({query, {}});  // a last name without a value
      break;
    }
    size_t end = query.find_first_of("& ", eq + 1);
    record.parameters.push_back(
        {query.substr(0, eq),
         query.substr(eq + 1, end == std::string_view::npos ? std::string_view::npos : end - eq - 1)});
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return 0;
}

size_t ExpectedRequestLength(std::string_view text) {
  // The head ends at the first blank line, however its lines end: the
  // answer must not depend on how the bytes were split into reads.
  size_t end = text.find("\r\n\r\n");
  size_t headLength = 4;
  // Also true when no CR LF pair was found, since npos is the largest size_t.
  if (size_t bare = text.find("\n\n"); bare < end) {
    end = bare;
    headLength = 2;
  }
  if (end == std::string_view::npos) return 0;
  std::string_view head = text.substr(0, end);
  size_t bodyLength = 0;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t eol = head.find('\n', pos);
    std::string_view line = head.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (StartsWithNoCase(line, "Content-Length:")) {
      std::string_view v = line.substr(15);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      // Stops at the CR that is still on the line, so "12\r" reads as 12. Without digits, or with
      // a number too large for size_t, bodyLength keeps its earlier value.
      std::from_chars(v.data(), v.data() + v.size(), bodyLength);
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  // The cap keeps the sum from wrapping round to a small length that would look complete. A head
  // ending at 40 with CR LF line ends and a body of 10 gives 40 + 4 + 10 = 54.
  return end + headLength + std::min(bodyLength, std::numeric_limits<size_t>::max() / 2);
}

bool RequestComplete(std::string_view text) {
  size_t expected = ExpectedRequestLength(text);
  // 0 means the head is still incomplete; without the first test any text would pass as whole.
  return expected != 0 && text.size() >= expected;
}

}  // namespace zk
