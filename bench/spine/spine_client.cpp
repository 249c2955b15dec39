// Fresh-connection HTTPS client for the spine benchmark: every request opens
// a new TCP connection and a full TLS handshake, sends one GET with a
// User-Agent, reads the answer to the end and closes. Two or more targets
// are measured in alternating batches, so that a change in machine load
// falls on all of them alike; the first target is compared with the second.
//
// usage: spine_client [--cafile PEM] [--requests N] [--batch N] [--warmup N]
//                     [--max-seconds S] [--expect TEXT]
//                     LABEL PORT PATH [LABEL PORT PATH ...]
//        spine_client [--cafile PEM] --print-answer LABEL PORT PATH
// The second form makes one request and writes the whole answer (head and
// body) to standard output.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kHost[] = "127.0.0.1";  // loopback only, never anything else
constexpr size_t kMaxRequests = 100000;
constexpr double kMaxSeconds = 600;
constexpr size_t kMaxAnswerBytes = 1 << 20;

struct Options {
  std::string caFile;
  size_t requests = 1000;
  size_t batch = 50;
  size_t warmup = 20;
  double maxSeconds = 60;
  std::string expect;
  bool printAnswer = false;
};

struct Target {
  std::string label;
  std::string port;
  std::string path;
  std::vector<double> micros;  // measured requests, after the warm-up
  size_t done = 0;             // warm-up included
  size_t failures = 0;
  size_t answerBytes = 0;
  std::string protocol;
  std::string cipher;
  std::string firstError;
};

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

std::string LastTlsError() {
  char text[256] = "";
  unsigned long e = ERR_get_error();
  if (e != 0) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

// One request on a new connection; the answer's byte count, or nothing
// with the reason in `why`. The answer is left in `answer`.
std::optional<size_t> OneRequest(SSL_CTX* ctx, Target& target, const Options& options, std::string& answer,
                                 std::string& why) {
  auto fail = [&why](const char* step) {
    std::string detail = LastTlsError();
    why = detail.empty() ? step : std::string(step) + ": " + detail;
    return std::nullopt;
  };
  answer.clear();
  std::string address = std::string(kHost) + ":" + target.port;
  BIO* connection = BIO_new_connect(address.c_str());
  if (!connection) return fail("connect");
  BIO_set_conn_mode(connection, BIO_SOCK_NODELAY);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx));
  if (!ssl) {
    BIO_free(connection);
    return fail("session");
  }
  SSL_set_bio(ssl.get(), connection, connection);  // the session owns the BIO now
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), kHost);
  if (SSL_connect(ssl.get()) != 1) return fail("handshake");

  std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + target.port +
                        "\r\nUser-Agent: ZynKolvarSpineBench/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
    return fail("write");

  char chunk[16384];
  for (;;) {
    int n = SSL_read(ssl.get(), chunk, sizeof chunk);
    if (n > 0) {
      answer.append(chunk, static_cast<size_t>(n));
      if (answer.size() > kMaxAnswerBytes) return fail("answer too long");
      continue;
    }
    if (SSL_get_error(ssl.get(), n) != SSL_ERROR_ZERO_RETURN) return fail("read");
    break;
  }
  if (answer.rfind("HTTP/1.", 0) != 0) return fail("not an HTTP answer");
  if (!options.expect.empty()) {
    size_t head = answer.find("\r\n\r\n");
    if (head == std::string::npos || answer.substr(head + 4) != options.expect) return fail("unexpected body");
  }
  if (target.protocol.empty()) {
    target.protocol = SSL_get_version(ssl.get());
    target.cipher = SSL_get_cipher_name(ssl.get());
  }
  return answer.size();
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(std::lround(p / 100.0 * static_cast<double>(values.size() - 1)));
  return values[std::min(rank, values.size() - 1)];
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

bool ParseCount(const char* text, double low, double high, double& out) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: spine_client [--cafile PEM] [--requests N] [--batch N] [--warmup N] [--max-seconds S]\n"
               "                    [--expect BODY] LABEL PORT PATH [LABEL PORT PATH ...]\n"
               "       spine_client [--cafile PEM] --print-answer LABEL PORT PATH\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<Target> targets;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    double v = 0;
    bool hasValue = i + 1 < argc;
    if (arg == "--cafile" && hasValue) {
      options.caFile = argv[++i];
    } else if (arg == "--print-answer") {
      options.printAnswer = true;
    } else if (arg == "--expect" && hasValue) {
      options.expect = argv[++i];
    } else if (arg == "--requests" && hasValue && ParseCount(argv[++i], 1, kMaxRequests, v)) {
      options.requests = static_cast<size_t>(v);
    } else if (arg == "--batch" && hasValue && ParseCount(argv[++i], 1, kMaxRequests, v)) {
      options.batch = static_cast<size_t>(v);
    } else if (arg == "--warmup" && hasValue && ParseCount(argv[++i], 0, kMaxRequests, v)) {
      options.warmup = static_cast<size_t>(v);
    } else if (arg == "--max-seconds" && hasValue && ParseCount(argv[++i], 0.1, kMaxSeconds, v)) {
      options.maxSeconds = v;
    } else if (arg.rfind("--", 0) == 0) {
      return Usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() % 3 != 0) return Usage();
  if (options.printAnswer && positional.size() != 3) return Usage();
  for (size_t i = 0; i < positional.size(); i += 3) {
    double port = 0;
    if (!ParseCount(positional[i + 1].c_str(), 1, 65535, port) || positional[i + 2].empty() ||
        positional[i + 2][0] != '/')
      return Usage();
    Target t;
    t.label = positional[i];
    t.port = positional[i + 1];
    t.path = positional[i + 2];
    targets.push_back(std::move(t));
  }

  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return 1;
  // Both servers are held to the same TLS: version 1.3 with OpenSSL's
  // default suites and groups; no session is ever resumed.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  // The agent ends its answers by closing the socket without a TLS close
  // notification; that counts as the end of the answer here.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (!options.caFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx.get(), options.caFile.c_str(), nullptr) != 1) {
      std::fprintf(stderr, "spine_client: cannot read %s\n", options.caFile.c_str());
      return 1;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  }

  // A server that stops answering must not hold the run: past the time
  // limit and a grace period the process ends by itself.
  std::atomic<bool> finished{false};
  auto limit = std::chrono::duration<double>(options.maxSeconds);
  std::thread watchdog([&finished, limit]() {
    auto end = Clock::now() + limit + std::chrono::seconds(15);
    while (!finished.load()) {
      if (Clock::now() > end) {
        std::fprintf(stderr, "spine_client: a request hung past the time limit\n");
        std::fflush(stderr);
        std::_Exit(3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  std::string answer;
  if (options.printAnswer) {
    std::string why;
    bool answered = OneRequest(ctx.get(), targets[0], options, answer, why).has_value();
    finished = true;
    watchdog.join();
    if (!answered) {
      std::fprintf(stderr, "spine_client: no answer from %s: %s\n", targets[0].label.c_str(), why.c_str());
      return 1;
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return 0;
  }

  const size_t perTarget = options.requests + options.warmup;
  auto start = Clock::now();
  bool timeUp = false;
  bool allDone = false;
  while (!allDone && !timeUp) {
    allDone = true;
    for (Target& t : targets) {
      for (size_t b = 0; b < options.batch && t.done < perTarget; ++b) {
        if (Clock::now() - start > limit) {
          timeUp = true;
          break;
        }
        auto t0 = Clock::now();
        std::string why;
        std::optional<size_t> bytes = OneRequest(ctx.get(), t, options, answer, why);
        auto t1 = Clock::now();
        ++t.done;
        if (!bytes) {
          ++t.failures;
          if (t.firstError.empty()) t.firstError = why;
          continue;
        }
        t.answerBytes = *bytes;
        if (t.done > options.warmup) t.micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
      if (t.done < perTarget) allDone = false;
      if (timeUp) break;
    }
  }
  finished = true;
  watchdog.join();

  std::printf("%-10s %8s %8s %10s %10s %10s %10s %7s  %s\n", "target", "requests", "failed", "req/s", "mean_us",
              "p50_us", "p99_us", "bytes", "tls");
  for (const Target& t : targets) {
    double mean = Mean(t.micros);
    std::printf("%-10s %8zu %8zu %10.1f %10.1f %10.1f %10.1f %7zu  %s %s\n", t.label.c_str(), t.micros.size(),
                t.failures, mean > 0 ? 1e6 / mean : 0.0, mean, Percentile(t.micros, 50), Percentile(t.micros, 99),
                t.answerBytes, t.protocol.c_str(), t.cipher.c_str());
    if (t.failures) std::printf("  %s: first failure: %s\n", t.label.c_str(), t.firstError.c_str());
  }
  if (timeUp) std::printf("time limit of %.0f s reached before all requests were made\n", options.maxSeconds);

  int status = 0;
  for (const Target& t : targets)
    if (t.failures || t.micros.empty()) status = 1;
  if (targets.size() >= 2 && !targets[0].micros.empty() && !targets[1].micros.empty()) {
    const Target& a = targets[0];
    const Target& b = targets[1];
    std::printf("ratio %s/%s per request: mean %.3f, p50 %.3f, p99 %.3f\n", a.label.c_str(), b.label.c_str(),
                Mean(a.micros) / Mean(b.micros), Percentile(a.micros, 50) / Percentile(b.micros, 50),
                Percentile(a.micros, 99) / Percentile(b.micros, 99));
  }
  return status;
}
