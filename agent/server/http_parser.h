// Splits a received request into request line, headers and query
// parameters. Nothing is copied or decoded: the record points into `text`.
#pragma once

#include <string_view>

#include "base/request_record.h"

namespace zk {

// Request line and headers. 0, or -1 when parsing stopped early (what was
// parsed before stays in the record).
int ParseRequestHead(RequestRecord& record, std::string_view text);

// Query parameters of the target. 0, or -1 without a target.
int ParseQuery(RequestRecord& record);

// The whole length of the request once its head (up to the blank line) has
// arrived: head plus the body bytes Content-Length announces. 0 before that.
size_t ExpectedRequestLength(std::string_view text);

// Whether `text` holds a whole request.
bool RequestComplete(std::string_view text);

}  // namespace zk
