/*
 * Checks the request parser on whole request texts: ParseRequestHead splits the request line and
 * headers, then ParseQuery cuts the parameters out of the target it found. The record holds views
 * into the text, so most tests go through Parsed, which owns both. The last tests cover the length
 * rules that decide whether enough bytes have arrived for a request to be complete.
 */
#include "server/http_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/request_record.h"

namespace zk {
namespace {

// Keeps the request text alive beside the record that points into it.
struct Parsed {
  // Parses the member, not the argument, because the views must point at text that lives as long
  // as the record. A copy of a Parsed would still point into the original's text. ParseQuery runs
  // even when the head was refused with -1.
  explicit Parsed(std::string t) : text(std::move(t)) {
    head = ParseRequestHead(rec, text);
    ParseQuery(rec);
  }
  std::string text;
  RequestRecord rec;
  int head = 0;
};

TEST(HttpParser, RequestLineHeadersAndQuery) {
  std::string text = "GET /ZynKolvar?a0=x&a1=mth&a2=ConnectCard HTTP/1.1\r\nHost: h\r\nUser-Agent:  Chrome/1\r\n\r\n";
  Parsed p(text);
  auto& rec = p.rec;
  EXPECT_EQ(p.head, 0);
  EXPECT_EQ(rec.method, "GET");
  EXPECT_EQ(rec.target, "/ZynKolvar?a0=x&a1=mth&a2=ConnectCard");
  EXPECT_EQ(rec.version, "HTTP/1.1");
  ASSERT_EQ(rec.headers.size(), 2u);
  EXPECT_EQ(rec.headers[1].name, "User-Agent");
  EXPECT_EQ(rec.headers[1].value, "Chrome/1");
  ASSERT_EQ(rec.parameters.size(), 3u);
  EXPECT_EQ(rec.parameters[2].name, "a2");
  EXPECT_EQ(rec.parameters[2].value, "ConnectCard");
}

TEST(HttpParser, TwoWordRequestLineGetsDefaultVersion) {
  Parsed p("GET /p?a=1\r\nUser-Agent: x\r\n\r\n");
  auto& rec = p.rec;
  EXPECT_EQ(rec.version, "HTTP/1.0");
  EXPECT_EQ(rec.target, "/p?a=1");
  ASSERT_EQ(rec.headers.size(), 1u);
}

// With "/?" only one character stands before the question mark, so the query is ignored; "/x?" has
// the two it needs.
TEST(HttpParser, QueryNeedsTwoTargetCharactersBeforeTheQuestionMark) {
  EXPECT_TRUE(Parsed("GET /?a0=1 HTTP/1.1\r\n\r\n").rec.parameters.empty());
  EXPECT_EQ(Parsed("GET /x?a0=1 HTTP/1.1\r\n\r\n").rec.parameters.size(), 1u);
}

TEST(HttpParser, KeepsAtMostTwentyParametersAndHeaders) {
  std::string query, headers;
  for (int i = 0; i < 25; ++i) {
    // std::string("p") makes this a string concatenation; two character pointers cannot be added.
    query += (i ? "&" : "") + std::string("p") + std::to_string(i) + "=v";
    headers += "H" + std::to_string(i) + ": v\r\n";
  }
  Parsed p("GET /x?" + query + " HTTP/1.1\r\n" + headers + "\r\n");
  auto& rec = p.rec;
  ASSERT_EQ(rec.parameters.size(), 20u);
  EXPECT_EQ(rec.parameters[19].name, "p19");
  EXPECT_EQ(rec.headers.size(), 20u);
}

// Header lookup compares names exactly, unlike RequestComplete, which also accepts content-length
// in lower case.
TEST(HttpParser, LastOccurrenceWinsAndNamesAreCaseSensitive) {
  Parsed p("GET /x?a2=ListReaders&a2=GetAPIVersion HTTP/1.1\r\nuser-agent: a\r\n\r\n");
  auto& rec = p.rec;
  EXPECT_EQ(GetParameterValue(rec, "a2"), "GetAPIVersion");
  EXPECT_FALSE(GetHeaderValue(rec, "User-Agent"));
  EXPECT_TRUE(GetHeaderValue(rec, "user-agent"));
}

// An ampersand ends a value but not a name. In "&&=&a" the first name is therefore "&&" with an
// empty value, and "a", with no equals sign after it, takes the rest of the query as its name.
TEST(HttpParser, NameRunsToTheNextEqualsSign) {
  struct Case {
    const char* target;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"/x?a0=1&flag&a2=AtmEcho", {{"a0", "1"}, {"flag&a2", "AtmEcho"}}},
           {"/x?a0=1&a1=", {{"a0", "1"}, {"a1", ""}}},
           {"/x?a0=1&last", {{"a0", "1"}, {"last", ""}}},
           {"/x?a=b=c&d=e", {{"a", "b=c"}, {"d", "e"}}},
           {"/x?&&=&a", {{"&&", ""}, {"a", ""}}},
       }) {
    Parsed p(std::string("GET ") + c.target + " HTTP/1.1\r\n\r\n");
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : p.rec.parameters) got.emplace_back(e.name, e.value);
    EXPECT_EQ(got, c.expected) << c.target;
  }
}

TEST(HttpParser, ValuesAreNotDecoded) {
  Parsed p("GET /x?a3=%E4%B8%AD+b HTTP/1.1\r\n\r\n");
  auto& rec = p.rec;
  EXPECT_EQ(GetParameterValue(rec, "a3"), "%E4%B8%AD+b");
}

// The header without a value is still recorded, then parsing stops with -1, so B is not in the
// list.
TEST(HttpParser, HeaderWithoutValueStopsTheHead) {
  Parsed p("GET /x HTTP/1.1\r\nA: 1\r\nEmpty:\r\nB: 2\r\n\r\n");
  auto& rec = p.rec;
  EXPECT_EQ(p.head, -1);
  ASSERT_EQ(rec.headers.size(), 2u);
  EXPECT_EQ(rec.headers[1].name, "Empty");
  EXPECT_EQ(rec.headers[1].value, "");
}

// Taking two characters off each line, as for CR LF, would leave "Chrom".
TEST(HttpParser, BareLineFeedsKeepWholeValues) {
  Parsed p("GET /x HTTP/1.1\nUser-Agent: Chrome\n\n");
  auto& rec = p.rec;
  EXPECT_EQ(GetHeaderValue(rec, "User-Agent"), "Chrome");
}

TEST(HttpParser, MalformedInputNeverReadsPastTheText) {
  // The explicit length 20 keeps the zero byte and what follows it; built from the pointer alone,
  // the string would end after "a=".
  for (const std::string& text :
       std::vector<std::string>{"", "GET", "GET\r\n", " ", "GET /x?", "GET /x?&&=&a", "GET / HTTP/1.1\r\n:\r\n",
                                std::string("GET /x?a=\0b HTTP/1.1", 20)}) {
    Parsed parsed(text);
    for (const auto& p : parsed.rec.parameters) {
      EXPECT_GE(p.name.data(), parsed.text.data());
      EXPECT_LE(p.value.data() + p.value.size(), parsed.text.data() + parsed.text.size());
    }
  }
}

// A head without its blank line is incomplete even with no body announced; after it, 3 of 5 body
// bytes are not enough.
TEST(HttpParser, RequestCompleteWaitsForTheAnnouncedBody) {
  EXPECT_FALSE(RequestComplete("GET /x HTTP/1.1\r\nUser-Agent: a\r\n"));
  EXPECT_TRUE(RequestComplete("GET /x HTTP/1.1\r\nUser-Agent: a\r\n\r\n"));
  EXPECT_FALSE(RequestComplete("POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc"));
  EXPECT_TRUE(RequestComplete("POST /x HTTP/1.1\r\ncontent-length: 5\r\n\r\nabcde"));
}

// Found by fuzzing: a head ended by a bare blank line, with a CR LF blank
// line later in the body, was measured by the later one once it arrived, so
// the same bytes made one request or another depending on the reads.
TEST(HttpParser, RequestLengthIsSetByTheFirstBlankLine) {
  // The head is 37 bytes, so the request is 49 long. Measured from the blank line inside the body,
  // which ends at byte 42, it would come out as 54 and the request would wait for bytes that never
  // come.
  const std::string head = "POST /x HTTP/1.1\nContent-Length: 12\n\n";
  const std::string request = head + "a\r\n\r\nbcdefgh";
  EXPECT_EQ(ExpectedRequestLength(head), head.size() + 12);
  EXPECT_EQ(ExpectedRequestLength(request), head.size() + 12);
  EXPECT_FALSE(RequestComplete(request.substr(0, request.size() - 1)));
  EXPECT_TRUE(RequestComplete(request));
  // A bare LF pair inside a body after a CR LF head does not end the head.
  EXPECT_EQ(ExpectedRequestLength("POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\n\n\nab"), 43u);
}

}  // namespace
}  // namespace zk
