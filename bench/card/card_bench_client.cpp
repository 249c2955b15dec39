// Card benchmark client. One "sequence" is what a page does around a PIN
// check: ConnectCard, ListEF1001Accounts, QuiryEF0001, VerifyPIN,
// DisconnectCard, each a fresh HTTPS request to the agent (new TCP
// connection, as a browser's fetch). The agent is measured against the
// protocol's own minimum in the same run: per command one TLS connection to
// `openssl s_server` with the agent's certificate answering the same bytes,
// then the APDUs the agent sends for that command on a T=1 card, straight
// through pcsc-lite on one card connection per sequence, and the fixed
// pause the agent keeps after a disconnect. Both are measured twice: every
// connection with a full handshake, and with TLS session resumption as a
// browser does it (the session of the last connection offered on the next).
// The bare APDUs (the same APDUs on one connection, no TLS, no pause) are
// kept beside them. All sides run in alternating batches. Last, the APDU
// round trip: one application SELECT after another on one connection
// straight through pcsc-lite, the time the link to the card (pcscd, its
// reader driver, the card) adds to every APDU.
//
// usage: zk_card_bench --cafile PEM --port N --baseline-port N --baseline-path PATH
//                      --page URL --origin URL --reader NAME --pin PIN [--sequences N]
//                      [--warmup N] [--batch N] [--round-trips N] [--target R]
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/pcsc_api.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pcsc = platform::pcsc;

// What the agent's PC/SC layer waits after every disconnect.
constexpr int kAfterDisconnectPauseMs = 30;

struct Options {
  std::string caFile, page, origin, reader, pin, baselinePath;
  int port = 0;
  int baselinePort = 0;
  double target = 1.1;
  int sequences = 100;
  int warmup = 3;
  int batch = 10;
  int roundTrips = 200;
};

// Percent-encoding; keep names characters the page leaves as they are (a0
// is used as received, as pages send location.href).
std::string Encode(const std::string& text, std::string_view keep = "") {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: isalnum must not get a negative value, and c >> 4 must stay within
  // 0 to 15 to index kHex. A space becomes %20, and a UTF-8 character becomes one escape per byte.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        keep.find(static_cast<char>(c)) != keep.npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// These deleters let unique_ptr free the OpenSSL objects on every return path.
struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

struct SessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using Session = std::unique_ptr<SSL_SESSION, SessionFree>;

// TLS sessions offered and taken up again.
struct Resumption {
  int offered = 0;
  int reused = 0;
};

// The client's new-session callback: a session (a TLS 1.3 ticket comes
// after the handshake) replaces the one kept for the next connection.
int NewSession(SSL* ssl, SSL_SESSION* received) {
  auto* session = static_cast<Session*>(SSL_get_app_data(ssl));
  if (!session) return 0;
  session->reset(received);
  return 1;  // kept
}

// One GET on a new connection; the body. With `session`, the session held
// there is offered and replaced by the connection's own afterwards.
bool Get(SSL_CTX* ctx, int port, const std::string& target, const std::string& origin, std::string& body,
         Session* session = nullptr, Resumption* resumption = nullptr) {
  std::string address = "127.0.0.1:" + std::to_string(port);
  BIO* connection = BIO_new_connect(address.c_str());
  if (!connection) return false;
  BIO_set_conn_mode(connection, BIO_SOCK_NODELAY);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx));
  if (!ssl) {
    BIO_free(connection);
    return false;
  }
  SSL_set_bio(ssl.get(), connection, connection);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
  const bool offered = session && *session;
  if (offered) SSL_set_session(ssl.get(), session->get());
  if (session) SSL_set_app_data(ssl.get(), session);
  if (SSL_connect(ssl.get()) != 1) return false;
  std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/156.0.0.0 Safari/537.36\r\nOrigin: " + origin +
      "\r\n\r\n";
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
    return false;
  std::string answer;
  char chunk[4096];
  for (;;) {
    int n = SSL_read(ssl.get(), chunk, sizeof chunk);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  // The newest session the connection received has reached *session
  // through NewSession. The connection counts as ended in order (the agent
  // closes without a close notification, as pages see it), else OpenSSL
  // would mark that session as not to be resumed when the connection is freed.
  SSL_set_shutdown(ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  if (resumption && offered) {
    ++resumption->offered;
    if (SSL_session_reused(ssl.get())) ++resumption->reused;
  }
  size_t head = answer.find("\r\n\r\n");
  if (head == std::string::npos) return false;
  body = answer.substr(head + 4);
  return true;
}

struct Step {
  const char* name;
  std::vector<std::string> args;
};

const char* const kSequence[] = {"ConnectCard", "ListEF1001Accounts", "QuiryEF0001", "VerifyPIN", "DisconnectCard"};

// The page's sequence through the agent; per-command times are added up.
bool AgentSequence(SSL_CTX* ctx, const Options& o, std::map<std::string, double>& perCommand,
                   Session* session = nullptr, Resumption* resumption = nullptr) {
  const Step steps[] = {{"ConnectCard", {o.reader}},
                        {"ListEF1001Accounts", {}},
                        {"QuiryEF0001", {}},
                        {"VerifyPIN", {o.pin}},
                        {"DisconnectCard", {o.reader}}};
  for (const Step& step : steps) {
    std::string query = "/ZynKolvar?a0=" + Encode(o.page, ":/") + "&a1=mth&a2=" + step.name;
    int index = 3;
    for (const auto& arg : step.args) query += "&a" + std::to_string(index++) + "=" + Encode(arg);
    std::string body;
    auto start = Clock::now();
    if (!Get(ctx, o.port, query, o.origin, body, session, resumption)) {
      std::fprintf(stderr, "card bench: %s: no answer\n", step.name);
      return false;
    }
    perCommand[step.name] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (body != "0") {
      std::fprintf(stderr, "card bench: %s answered %s\n", step.name, body.c_str());
      return false;
    }
  }
  return true;
}

// Takes two digits at a time, so "00A4" gives the bytes 00 and A4; a single digit left at the end
// is dropped.
std::vector<uint8_t> Hex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// The agent's APDUs for each command of the sequence on a T=1 card, in order.
std::vector<std::vector<std::vector<uint8_t>>> CommandApdus(const std::string& pin) {
  std::string block = pin;
  if (block.size() % 2) block += "F";
  while (block.size() < 16) block += "FF";
  const std::string verify = "0020001008" + block;
  const std::vector<std::vector<const char*>> hex = {
      {"00A4040008A00000017295000100", "00B0000010"},                                  // ConnectCard
      {"00A4040008A00000017295000100", "00A40200021001", "00B20305000000"},            // ListEF1001Accounts
      {"00A4040008A00000017295000100", "00A40200020001", "00B2010415", "00B2020410"},  // QuiryEF0001
      {"00A4040008A00000017295000100", verify.c_str()},                                // VerifyPIN
      {}};                                                                             // DisconnectCard
  std::vector<std::vector<std::vector<uint8_t>>> out;
  for (const auto& command : hex) {
    out.emplace_back();
    for (const char* apdu : command) out.back().push_back(Hex(apdu));
  }
  return out;
}

std::vector<std::vector<uint8_t>> DirectApdus(const std::string& pin) {
  std::vector<std::vector<uint8_t>> all;
  for (const auto& command : CommandApdus(pin)) all.insert(all.end(), command.begin(), command.end());
  return all;
}

bool Transmit(platform::PcscApi& api, platform::PcscHandle handle, uint32_t protocol,
              const std::vector<std::vector<uint8_t>>& apdus) {
  std::vector<uint8_t> answer;
  for (const auto& apdu : apdus) {
    if (api.Transmit(handle, protocol, apdu, 512, answer) != 0 || answer.size() < 2 ||
        answer[answer.size() - 2] != 0x90 || answer.back() != 0x00) {
      std::fprintf(stderr, "card bench: direct APDU failed\n");
      return false;
    }
  }
  return true;
}

// The protocol's own minimum for the sequence: per command one TLS request
// to the baseline server, then that command's APDUs; the card connected at
// ConnectCard and let go at DisconnectCard with the agent's pause after it.
bool ProtocolSequence(SSL_CTX* ctx, platform::PcscApi& api, platform::PcscContext context, const Options& o,
                      const std::vector<std::vector<std::vector<uint8_t>>>& perCommand, Session* session,
                      Resumption* resumption) {
  platform::PcscHandle handle = 0;
  uint32_t protocol = 0;
  bool connected = false;
  bool ok = true;
  for (size_t i = 0; ok && i < perCommand.size(); ++i) {
    std::string body;
    if (!Get(ctx, o.baselinePort, o.baselinePath, o.origin, body, session, resumption) || body != "0") {
      std::fprintf(stderr, "card bench: the baseline server did not answer \"0\"\n");
      ok = false;
      break;
    }
    const std::string command = kSequence[i];
    if (command == "ConnectCard") {
      int32_t rc = api.Connect(context, o.reader, pcsc::kShareExclusive, pcsc::kProtocolT0 | pcsc::kProtocolT1, handle,
                               protocol);
      platform::PcscCardStatus status;
      connected = rc == 0;
      ok = connected && api.Status(handle, status) == 0;
    }
    ok = ok && Transmit(api, handle, protocol, perCommand[i]);
    if (command == "DisconnectCard" && connected) {
      api.Disconnect(handle, pcsc::kResetCard);
      connected = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kAfterDisconnectPauseMs));
    }
  }
  if (connected) api.Disconnect(handle, pcsc::kResetCard);
  return ok;
}

bool DirectSequence(platform::PcscApi& api, platform::PcscContext context, const Options& o,
                    const std::vector<std::vector<uint8_t>>& apdus) {
  platform::PcscHandle handle = 0;
  uint32_t protocol = 0;
  int32_t rc =
      api.Connect(context, o.reader, pcsc::kShareExclusive, pcsc::kProtocolT0 | pcsc::kProtocolT1, handle, protocol);
  if (rc != 0) {
    std::fprintf(stderr, "card bench: direct connect: 0x%x\n", static_cast<unsigned>(rc));
    return false;
  }
  platform::PcscCardStatus status;
  bool ok = api.Status(handle, status) == 0 && Transmit(api, handle, protocol, apdus);
  api.Disconnect(handle, pcsc::kResetCard);
  return ok;
}

struct Stats {
  std::vector<double> ms;
  double Mean() const {
    return ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  }
  // Takes the nearest sample without interpolating. With 100 samples, p = 0.99 gives 98.01 and
  // picks index 98, and p = 0.5 gives 49.5, which rounds up to index 50. Sorting a copy leaves ms
  // in measuring order.
  double Percentile(double p) const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    size_t i = static_cast<size_t>(std::lround(p * static_cast<double>(sorted.size() - 1)));
    return sorted[std::min(i, sorted.size() - 1)];
  }
};

// One SELECT of the application after another on one exclusive connection;
// each exchange's time in ms.
bool ApduRoundTrips(platform::PcscApi& api, platform::PcscContext context, const Options& o, Stats& out) {
  platform::PcscHandle handle = 0;
  uint32_t protocol = 0;
  if (api.Connect(context, o.reader, pcsc::kShareExclusive, pcsc::kProtocolT0 | pcsc::kProtocolT1, handle, protocol) !=
      0) {
    std::fprintf(stderr, "card bench: round trips: no connection\n");
    return false;
  }
  const std::vector<uint8_t> select = Hex("00A4040008A00000017295000100");
  std::vector<uint8_t> answer;
  bool ok = true;
  // Warm-up exchanges run on the same connection but are not stored: with the defaults, 203 are
  // sent and 200 kept.
  for (int i = 0; ok && i < o.warmup + o.roundTrips; ++i) {
    auto start = Clock::now();
    // Any status word will do here, because only the duration of the exchange is of interest.
    ok = api.Transmit(handle, protocol, select, 512, answer) == 0 && answer.size() >= 2;
    if (i >= o.warmup) out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (!ok) std::fprintf(stderr, "card bench: round trips: SELECT failed\n");
  api.Disconnect(handle, pcsc::kResetCard);
  return ok;
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--cafile")
      o.caFile = value;
    else if (key == "--port")
      o.port = std::atoi(value.c_str());
    else if (key == "--baseline-port")
      o.baselinePort = std::atoi(value.c_str());
    else if (key == "--baseline-path")
      o.baselinePath = value;
    else if (key == "--target")
      o.target = std::atof(value.c_str());
    else if (key == "--page")
      o.page = value;
    else if (key == "--origin")
      o.origin = value;
    else if (key == "--reader")
      o.reader = value;
    else if (key == "--pin")
      o.pin = value;
    else if (key == "--sequences")
      o.sequences = std::atoi(value.c_str());
    else if (key == "--warmup")
      o.warmup = std::atoi(value.c_str());
    else if (key == "--batch")
      o.batch = std::atoi(value.c_str());
    else if (key == "--round-trips")
      o.roundTrips = std::atoi(value.c_str());
    else
      return false;
  }
  return o.port > 0 && o.baselinePort > 0 && !o.baselinePath.empty() && o.target > 0 && !o.reader.empty() &&
         !o.pin.empty() && !o.page.empty() && o.sequences > 0 && o.batch > 0 && o.roundTrips > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: zk_card_bench --cafile PEM --port N --baseline-port N --baseline-path PATH --page URL "
                 "--origin URL --reader NAME --pin PIN [--sequences N] [--warmup N] [--batch N] [--round-trips N] "
                 "[--target R]\n");
    return 2;
  }
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  // Sessions are kept by the sides that resume, through NewSession.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.get(), NewSession);
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (!o.caFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx.get(), o.caFile.c_str(), nullptr) != 1) {
      std::fprintf(stderr, "card bench: cannot read %s\n", o.caFile.c_str());
      return 1;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  }
  auto api = platform::CreateSystemPcscApi();
  platform::PcscContext context = 0;
  if (api->EstablishContext(context) != 0) {
    std::fprintf(stderr, "card bench: no PC/SC context\n");
    return 1;
  }
  const auto perCommandApdus = CommandApdus(o.pin);
  const auto apdus = DirectApdus(o.pin);

  // One session per side for the resumed runs, as a browser keeps one per server.
  Session agentSession, baselineSession;
  Resumption agentResumption, baselineResumption;
  std::map<std::string, double> perCommand, perCommandResumed, unused;
  auto agentFresh = [&](bool measured) { return AgentSequence(ctx.get(), o, measured ? perCommand : unused); };
  auto agentResumed = [&](bool measured) {
    return AgentSequence(ctx.get(), o, measured ? perCommandResumed : unused, &agentSession,
                         measured ? &agentResumption : nullptr);
  };
  auto protocolFresh = [&](bool) {
    return ProtocolSequence(ctx.get(), *api, context, o, perCommandApdus, nullptr, nullptr);
  };
  auto protocolResumed = [&](bool measured) {
    return ProtocolSequence(ctx.get(), *api, context, o, perCommandApdus, &baselineSession,
                            measured ? &baselineResumption : nullptr);
  };
  auto bare = [&](bool) { return DirectSequence(*api, context, o, apdus); };
  struct Side {
    const char* name;
    std::function<bool(bool)> run;
    Stats stats;
  };
  std::vector<Side> sides = {{"agent", agentFresh, {}},
                             {"protocol minimum", protocolFresh, {}},
                             {"agent, resumed", agentResumed, {}},
                             {"protocol minimum, resumed", protocolResumed, {}},
                             {"bare APDUs", bare, {}}};
  for (int i = 0; i < o.warmup; ++i)
    for (auto& side : sides)
      if (!side.run(false)) return 1;
  while (static_cast<int>(sides[0].stats.ms.size()) < o.sequences) {
    int n = std::min(o.batch, o.sequences - static_cast<int>(sides[0].stats.ms.size()));
    for (auto& side : sides) {
      for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        if (!side.run(true)) return 1;
        side.stats.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    }
  }
  Stats roundTrip;
  if (!ApduRoundTrips(*api, context, o, roundTrip)) return 1;
  api->ReleaseContext(context);

  std::printf(
      "sequences: %zu per side (ConnectCard, ListEF1001Accounts, QuiryEF0001, VerifyPIN, DisconnectCard; %zu "
      "APDUs, %d ms pause after the disconnect)\n",
      sides[0].stats.ms.size(), apdus.size(), kAfterDisconnectPauseMs);
  for (const auto& side : sides)
    std::printf("%-26s mean %7.2f ms  p50 %7.2f ms  p99 %7.2f ms\n", side.name, side.stats.Mean(),
                side.stats.Percentile(0.5), side.stats.Percentile(0.99));
  std::printf("TLS sessions resumed: agent %d of %d offered, baseline %d of %d\n", agentResumption.reused,
              agentResumption.offered, baselineResumption.reused, baselineResumption.offered);
  bool met = true;
  auto ratio = [&](const char* what, const Stats& a, const Stats& b, bool judged) {
    double r = a.Percentile(0.5) / b.Percentile(0.5);
    std::printf("ratio %s per sequence: p50 %.3f, mean %.3f%s\n", what, r, a.Mean() / b.Mean(),
                judged ? (r <= o.target ? " (target met)" : " (target NOT met)") : "");
    if (judged && r > o.target) met = false;
  };
  ratio("agent / protocol minimum", sides[0].stats, sides[1].stats, true);
  ratio("agent / protocol minimum, both resumed", sides[2].stats, sides[3].stats, true);
  ratio("agent / bare APDUs (TLS and pauses not in the bare side)", sides[0].stats, sides[4].stats, false);
  for (const char* name : kSequence)
    std::printf("agent   %-20s mean %.2f ms (resumed %.2f ms)\n", name,
                perCommand[name] / static_cast<double>(sides[0].stats.ms.size()),
                perCommandResumed[name] / static_cast<double>(sides[2].stats.ms.size()));
  std::printf(
      "APDU round trip (SELECT through pcsc-lite to the card, %zu exchanges): mean %.2f ms  p50 %.2f ms  "
      "p99 %.2f ms\n",
      roundTrip.ms.size(), roundTrip.Mean(), roundTrip.Percentile(0.5), roundTrip.Percentile(0.99));
  std::printf("card bench: agent against the protocol's minimum (target <= %.2f): %s\n", o.target,
              met ? "met" : "NOT met");
  return met ? 0 : 3;
}
