// The request thread's side of the listener: takes complete requests in
// arrival order and runs the dispatcher on them, one command at a time.
// The thread that calls ServeRequests is the request thread (the process's
// main thread, which also hosts the dialogs).
#pragma once

#include <functional>
#include <optional>

#include "server/connection_loop.h"
#include "server/http_exchange.h"
#include "server/request_queue.h"

namespace zk {

// Where an answer goes: (connection, answer bytes or nothing to close).
using AnswerSink = std::function<void(uint64_t, std::optional<WipedText>)>;

// Answers one request and hands the answer (or the close) on. An unexpected
// exception of the command closes the connection and is logged.
void ServeRequest(QueuedRequest& request, const RequestDispatcher& dispatcher, const AnswerSink& deliver);

// Serves until the queue is closed.
void ServeRequests(RequestQueue& queue, const RequestDispatcher& dispatcher, ConnectionLoop& loop);

}  // namespace zk
