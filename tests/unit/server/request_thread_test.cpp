/*
 * Checks the path of a request from the queue to its answer. ServeRequest runs a dispatcher on a
 * queued request and hands the connection id and an optional answer to a sink, which Delivered
 * records here. The queue tests cover order, bound, waiting and closing, and the last test covers
 * the wiping of moved text.
 */
#include "server/request_thread.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/request_queue.h"

namespace zk {
namespace {

QueuedRequest Request(uint64_t id, std::string text) { return QueuedRequest{id, WipedText(std::move(text))}; }

// Collects what the sink is given. The sink captures this, so the Delivered object must outlive
// it; an answer that is absent stays nullopt, distinct from an empty one.
struct Delivered {
  std::vector<std::pair<uint64_t, std::optional<std::string>>> answers;
  AnswerSink sink() {
    return [this](uint64_t id, std::optional<WipedText> answer) {
      answers.emplace_back(id, answer ? std::optional<std::string>(answer->text()) : std::nullopt);
    };
  }
};

constexpr char kGet[] = "GET /x?a2=Echo HTTP/1.1\r\nUser-Agent: a\r\n\r\n";

// Requests 1 to 3 throw and the fourth succeeds, which shows that serving goes on. The thrown 7 is
// not a std::exception, so a handler for that type alone would miss it.
TEST(RequestThread, UnexpectedExceptionsCloseOnlyThatConnection) {
  Delivered out;
  int calls = 0;
  RequestDispatcher d = [&](const RequestRecord&, std::string& body) -> int {
    switch (calls++) {
      case 0:
        throw std::bad_alloc();
      case 1:
        throw std::runtime_error("broken");
      case 2:
        throw 7;
      default:
        body = "ok";
        return 0;
    }
  };
  for (uint64_t id = 1; id <= 4; ++id) {
    QueuedRequest r = Request(id, kGet);
    ServeRequest(r, d, out.sink());
    EXPECT_TRUE(r.text.text().empty()) << "the request text is wiped once answered";
  }
  ASSERT_EQ(out.answers.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.answers[i].first, uint64_t(i + 1));
    EXPECT_FALSE(out.answers[i].second.has_value()) << "no answer for a failed request";
  }
  EXPECT_EQ(out.answers[3].first, 4u);
  ASSERT_TRUE(out.answers[3].second);
  EXPECT_TRUE(out.answers[3].second->ends_with("\r\n\r\nok"));
}

TEST(RequestQueue, KeepsArrivalOrderAndItsBound) {
  RequestQueue queue(3);
  int notified = 0;
  queue.SetArrivalNotifier([&] { ++notified; });
  for (uint64_t id = 1; id <= 3; ++id) EXPECT_TRUE(queue.Push(Request(id, "r" + std::to_string(id))));
  // The refused push must not notify: the count stays at 3.
  EXPECT_FALSE(queue.Push(Request(4, "r4")));
  EXPECT_EQ(notified, 3);
  for (uint64_t id = 1; id <= 3; ++id) {
    auto r = queue.TryPop();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->connection, id);
    EXPECT_EQ(r->text.text(), "r" + std::to_string(id));
  }
  EXPECT_FALSE(queue.TryPop());
}

// The push may come before or after Pop starts waiting; the result is the same.
TEST(RequestQueue, PopWaitsForAPushAndEndsOnClose) {
  RequestQueue queue(4);
  std::thread pusher([&] { queue.Push(Request(9, "late")); });
  auto r = queue.Pop();
  // Joined before the ASSERT, whose early return would destroy a joinable thread and end the
  // program.
  pusher.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->connection, 9u);
  std::thread closer([&] { queue.Close(); });
  EXPECT_FALSE(queue.Pop());
  closer.join();
  EXPECT_FALSE(queue.Push(Request(10, "after close")));
}

TEST(WipedText, MoveLeavesNothingInTheSource) {
  // One text is short enough for a string's usual inline buffer, the other needs the heap, and a
  // move treats the two differently.
  for (const std::string& text : {std::string("1234"), std::string(100, 'p')}) {
    WipedText a(text);
    WipedText b(std::move(a));
    EXPECT_EQ(b.text(), text);
    EXPECT_TRUE(a.text().empty());  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    // A short text sat in the object itself: its bytes are gone too.
    EXPECT_EQ(std::string_view(a.text().data(), 4).find("1234"), std::string_view::npos);
  }
}

}  // namespace
}  // namespace zk
