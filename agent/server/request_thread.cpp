/*
 * Takes requests off the queue one by one, runs the dispatcher on each and hands the result back
 * to the connection loop.
 */
#include "server/request_thread.h"

#include <exception>

#include "base/diagnostic_log.h"

namespace zk {
namespace {

void LogFailure(const char* what) {
  CDataProcess log;
  log.ReadLogSwitch();
  log.Logf("  [Listener] request dropped after an unexpected error: %s", what);
}

}  // namespace

void ServeRequest(QueuedRequest& request, const RequestDispatcher& dispatcher, const AnswerSink& deliver) {
  std::optional<WipedText> answer;
  try {
    WipedText text;
    if (AnswerRequest(request.text.text(), dispatcher, text.text())) answer = std::move(text);
  } catch (const std::exception& e) {
    // Delivery still takes place, with nothing in it. A connection awaiting its answer has no
    // deadline, so without that call it would stay open and keep its place among the allowed
    // connections.
    answer.reset();
    LogFailure(e.what());
  } catch (...) {
    answer.reset();
    LogFailure("unknown");
  }
  // The request bytes are wiped before delivery, whether or not the command succeeded.
  request.text.Wipe();
  try {
    deliver(request.connection, std::move(answer));
  } catch (const std::exception& e) {
    LogFailure(e.what());
  }
}

void ServeRequests(RequestQueue& queue, const RequestDispatcher& dispatcher, ConnectionLoop& loop) {
  AnswerSink deliver = [&loop](uint64_t connection, std::optional<WipedText> answer) {
    loop.Answer(connection, std::move(answer));
  };
  while (auto request = queue.Pop()) ServeRequest(*request, dispatcher, deliver);
}

}  // namespace zk
