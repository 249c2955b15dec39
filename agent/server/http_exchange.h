// One HTTP exchange over one TLS connection: handshake, read the request,
// answer it (pre-flight itself, GET and POST through the dispatcher), close.
#pragma once

#include <functional>
#include <string>

#include <openssl/ssl.h>

#include "base/request_record.h"
#include "platform/tcp_socket.h"

namespace zk {

inline constexpr size_t kFirstReadBytes = 65536;
inline constexpr size_t kMaxRequestBytes = 0x1A0000;
inline constexpr int kConnectionDeadlineMs = 10000;

// (request, body) -> 0 to send the body, anything else to close silently.
using RequestDispatcher = std::function<int(const RequestRecord&, std::string&)>;

extern const char kPreflightAnswer[];

// The whole command answer for a body.
std::string FormatCommandAnswer(const std::string& body);

// Runs the exchange; always frees the session and closes the socket.
int HandleConnection(SSL* ssl, platform::Socket socket, const RequestDispatcher& dispatcher,
                     int deadlineMs = kConnectionDeadlineMs);

// The part after the handshake, on received request bytes: what to write
// back, or nothing. Exposed for tests.
bool AnswerRequest(std::string& received, const RequestDispatcher& dispatcher, std::string& answer);

}  // namespace zk
