// One HTTP exchange: the answer to a received request (pre-flight itself,
// GET and POST through the dispatcher), in the fixed templates.
#pragma once

#include <functional>
#include <string>

#include "base/request_record.h"

namespace zk {

inline constexpr size_t kFirstReadBytes = 65536;
inline constexpr size_t kMaxRequestBytes = 0x1A0000;

// (request, body) -> 0 to send the body, anything else to close silently.
using RequestDispatcher = std::function<int(const RequestRecord&, std::string&)>;

extern const char kPreflightAnswer[];

// The whole command answer for a body.
std::string FormatCommandAnswer(const std::string& body);

// On the received request bytes: what to write back (true), or nothing:
// close without an answer (false).
bool AnswerRequest(std::string& received, const RequestDispatcher& dispatcher, std::string& answer);

}  // namespace zk
