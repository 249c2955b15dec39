// The Windows benchmark's baseline: the least a TLS server on Winsock and
// the same static OpenSSL can do per request. It listens on 127.0.0.1:PORT,
// and for each connection in turn completes the handshake with the given
// certificate and key, reads the request head, writes the answer file's
// bytes whole and closes. Built for Windows like the agent and run under
// Wine beside it, so the ratio between the two is the agent's own cost.
//
// usage: tls_baseline_server PORT CERT.pem KEY.pem ANSWER
// Prints "listening" once it accepts connections; runs until ended.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr size_t kMaxHead = 64 * 1024;

bool ReadHead(SSL* ssl) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    head.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void Serve(SSL_CTX* context, SOCKET client, const std::string& answer) {
  SSL* ssl = SSL_new(context);
  if (!ssl) return;
  SSL_set_fd(ssl, static_cast<int>(client));
  if (SSL_accept(ssl) == 1 && ReadHead(ssl)) {
    SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tls_baseline_server PORT CERT.pem KEY.pem ANSWER\n");
    return 2;
  }
  std::ifstream in(argv[4], std::ios::binary);
  const std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (answer.empty()) {
    std::fprintf(stderr, "tls_baseline_server: no answer in %s\n", argv[4]);
    return 1;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context || SSL_CTX_use_certificate_chain_file(context, argv[2]) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, argv[3], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    std::fprintf(stderr, "tls_baseline_server: cannot listen on 127.0.0.1:%s\n", argv[1]);
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) {
    SOCKET client = accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    Serve(context, client, answer);
    closesocket(client);
  }
}
