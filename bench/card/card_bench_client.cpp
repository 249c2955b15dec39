// Card benchmark client. One "sequence" is what a page does around a PIN
// check: ConnectCard, ListEF1001Accounts, QuiryEF0001, VerifyPIN,
// DisconnectCard, each a fresh HTTPS request to the agent (new TCP
// connection and TLS handshake, as a browser's fetch to a new origin
// socket). The baseline sends the same APDUs the agent sends for that
// sequence on a T=1 card, straight through pcsc-lite, with one connection
// per sequence. Both are measured in alternating batches in one run. Last,
// the APDU round trip: one application SELECT after another on one
// connection straight through pcsc-lite, the time the link to the card
// (pcscd, its reader driver, the card) adds to every APDU.
//
// usage: zk_card_bench --cafile PEM --port N --page URL --origin URL
//                      --reader NAME --pin PIN [--sequences N] [--warmup N] [--batch N]
//                      [--round-trips N]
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
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pcsc_api.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pcsc = platform::pcsc;

struct Options {
  std::string caFile, page, origin, reader, pin;
  int port = 0;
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

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// One GET; the body, or nullopt-like empty with ok=false.
bool Get(SSL_CTX* ctx, const Options& o, const std::string& query, std::string& body) {
  std::string address = "127.0.0.1:" + std::to_string(o.port);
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
  if (SSL_connect(ssl.get()) != 1) return false;
  std::string request =
      "GET /ZynKolvar?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(o.port) +
      "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/156.0.0.0 Safari/537.36\r\nOrigin: " + o.origin +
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
  size_t head = answer.find("\r\n\r\n");
  if (head == std::string::npos) return false;
  body = answer.substr(head + 4);
  return true;
}

struct Step {
  const char* name;
  std::vector<std::string> args;
};

// The page's sequence through the agent; per-command times are added up.
bool AgentSequence(SSL_CTX* ctx, const Options& o, std::map<std::string, double>& perCommand) {
  const Step steps[] = {{"ConnectCard", {o.reader}},
                        {"ListEF1001Accounts", {}},
                        {"QuiryEF0001", {}},
                        {"VerifyPIN", {o.pin}},
                        {"DisconnectCard", {o.reader}}};
  for (const Step& step : steps) {
    std::string query = "a0=" + Encode(o.page, ":/") + "&a1=mth&a2=" + step.name;
    int index = 3;
    for (const auto& arg : step.args) query += "&a" + std::to_string(index++) + "=" + Encode(arg);
    std::string body;
    auto start = Clock::now();
    if (!Get(ctx, o, query, body)) {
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

std::vector<uint8_t> Hex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// The agent's APDUs for the sequence on a T=1 card, in order.
std::vector<std::vector<uint8_t>> DirectApdus(const std::string& pin) {
  std::string block = pin;
  if (block.size() % 2) block += "F";
  while (block.size() < 16) block += "FF";
  std::vector<std::vector<uint8_t>> apdus;
  for (const char* hex : {"00A4040008A00000017295000100", "00B0000010",                        // ConnectCard
                          "00A4040008A00000017295000100", "00A40200021001", "00B20305000000",  // ListEF1001Accounts
                          "00A4040008A00000017295000100", "00A40200020001", "00B2010415",
                          "00B2020410",                     // QuiryEF0001
                          "00A4040008A00000017295000100"})  // VerifyPIN
    apdus.push_back(Hex(hex));
  apdus.push_back(Hex(("0020001008" + block).c_str()));
  return apdus;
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
  bool ok = api.Status(handle, status) == 0;
  std::vector<uint8_t> answer;
  for (const auto& apdu : apdus) {
    if (!ok) break;
    ok = api.Transmit(handle, protocol, apdu, 512, answer) == 0 && answer.size() >= 2 &&
         answer[answer.size() - 2] == 0x90 && answer.back() == 0x00;
    if (!ok) std::fprintf(stderr, "card bench: direct APDU failed\n");
  }
  api.Disconnect(handle, pcsc::kResetCard);
  return ok;
}

struct Stats {
  std::vector<double> ms;
  double Mean() const {
    return ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  }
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
  for (int i = 0; ok && i < o.warmup + o.roundTrips; ++i) {
    auto start = Clock::now();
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
  return o.port > 0 && !o.reader.empty() && !o.pin.empty() && !o.page.empty() && o.sequences > 0 && o.batch > 0 &&
         o.roundTrips > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: zk_card_bench --cafile PEM --port N --page URL --origin URL --reader NAME --pin PIN "
                 "[--sequences N] [--warmup N] [--batch N] [--round-trips N]\n");
    return 2;
  }
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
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
  const auto apdus = DirectApdus(o.pin);

  std::map<std::string, double> perCommand, unused;
  for (int i = 0; i < o.warmup; ++i)
    if (!AgentSequence(ctx.get(), o, unused) || !DirectSequence(*api, context, o, apdus)) return 1;

  Stats agent, direct;
  while (static_cast<int>(agent.ms.size()) < o.sequences) {
    int n = std::min(o.batch, o.sequences - static_cast<int>(agent.ms.size()));
    for (int i = 0; i < n; ++i) {
      auto start = Clock::now();
      if (!AgentSequence(ctx.get(), o, perCommand)) return 1;
      agent.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    for (int i = 0; i < n; ++i) {
      auto start = Clock::now();
      if (!DirectSequence(*api, context, o, apdus)) return 1;
      direct.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  Stats roundTrip;
  if (!ApduRoundTrips(*api, context, o, roundTrip)) return 1;
  api->ReleaseContext(context);

  std::printf("sequences: %zu each (ConnectCard, ListEF1001Accounts, QuiryEF0001, VerifyPIN, DisconnectCard)\n",
              agent.ms.size());
  std::printf("agent   mean %.2f ms  p50 %.2f ms  p99 %.2f ms\n", agent.Mean(), agent.Percentile(0.5),
              agent.Percentile(0.99));
  std::printf("direct  mean %.2f ms  p50 %.2f ms  p99 %.2f ms  (%zu APDUs, one connection)\n", direct.Mean(),
              direct.Percentile(0.5), direct.Percentile(0.99), apdus.size());
  std::printf("ratio agent/direct per sequence: mean %.2f, p50 %.2f\n", agent.Mean() / direct.Mean(),
              agent.Percentile(0.5) / direct.Percentile(0.5));
  for (const char* name : {"ConnectCard", "ListEF1001Accounts", "QuiryEF0001", "VerifyPIN", "DisconnectCard"})
    std::printf("agent   %-20s mean %.2f ms\n", name, perCommand[name] / static_cast<double>(agent.ms.size()));
  std::printf(
      "APDU round trip (SELECT through pcsc-lite to the card, %zu exchanges): mean %.2f ms  p50 %.2f ms  "
      "p99 %.2f ms\n",
      roundTrip.ms.size(), roundTrip.Mean(), roundTrip.Percentile(0.5), roundTrip.Percentile(0.99));
  return 0;
}
