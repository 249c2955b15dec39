/*
 * Checks how a request text becomes an answer text through a dispatcher, how a command answer is
 * framed, and how key text is prepared for the TLS listener. The dispatchers are lambdas, so no
 * socket is involved.
 */
#include "server/http_exchange.h"

#include <gtest/gtest.h>

#include "server/tls_listener.h"

namespace zk {
namespace {

TEST(HttpExchange, AnswersPreflightWithoutDispatching) {
  bool called = false;
  RequestDispatcher d = [&](const RequestRecord&, std::string&) {
    called = true;
    return 0;
  };
  std::string request = "OPTIONS /x HTTP/1.1\r\nUser-Agent: a\r\n\r\n", answer;
  ASSERT_TRUE(AnswerRequest(request, d, answer));
  EXPECT_EQ(answer, kPreflightAnswer);
  EXPECT_FALSE(called);
}

// The method reaches the dispatcher in the case it was sent. A dispatcher result of -1 makes
// AnswerRequest return false.
TEST(HttpExchange, LowerCaseGetIsACommandAndDispatcherMayRefuse) {
  RequestDispatcher ok = [](const RequestRecord& r, std::string& body) {
    body = std::string(r.method);
    return 0;
  };
  RequestDispatcher refuse = [](const RequestRecord&, std::string&) { return -1; };
  std::string request = "get /x?a=1 HTTP/1.1\r\nUser-Agent: a\r\n\r\n", answer;
  ASSERT_TRUE(AnswerRequest(request, ok, answer));
  EXPECT_TRUE(
      answer.ends_with("Content-Length: 3\r\nAccess-Control-Allow-Headers: X-PINGOTHER\r\n"
                       "Content-Type: text/plain\r\n\r\nget"));
  EXPECT_FALSE(AnswerRequest(request, refuse, answer));
}

// 70000 lies above 65535, so a length kept in 16 bits would show up here.
TEST(HttpExchange, LongBodyIsSentWhole) {
  std::string body(70000, 'x');
  std::string answer = FormatCommandAnswer(body);
  EXPECT_NE(answer.find("Content-Length: 70000\r\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + body));
}

// A backslash before anything but n stays, as does a real line feed. 3599 characters are the most
// accepted.
TEST(TlsListener, KeyTextBackslashNPairsBecomeLineFeeds) {
  std::string out;
  ASSERT_TRUE(PrepareKeyText("-----BEGIN\\nAB\\\\x\nC", out));
  EXPECT_EQ(out, "-----BEGIN\nAB\\\\x\nC");
  EXPECT_FALSE(PrepareKeyText(std::string(3600, 'k'), out));
  EXPECT_TRUE(PrepareKeyText(std::string(3599, 'k'), out));
}

}  // namespace
}  // namespace zk
