/*
 * Builds the TLS context, binds a loopback port and splits the work between two sides joined by a
 * RequestQueue: ConnectionLoop has the listening socket, ServeRequests has the dispatcher and the
 * calling thread. Credentials are loaded before a port is sought, so a bad certificate or key ends
 * the start without occupying one. Each setup failure returns before the loop is started.
 */
#include "server/tls_listener.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>

#include "base/openssl_handles.h"
#include "base/return_codes.h"
#include "platform/peer_owner.h"
#include "platform/signals.h"
#include "platform/tcp_socket.h"
#include "server/connection_loop.h"
#include "server/request_thread.h"

namespace zk {
namespace {}  // namespace

bool PrepareKeyText(const std::string& configured, std::string& prepared) {
  prepared.clear();
  for (size_t i = 0; i < configured.size(); ++i) {
    // The bound check leaves a lone backslash at the very end as it is. The six characters ab\ncd
    // become five, with a line feed in the middle.
    if (configured[i] == '\\' && i + 1 < configured.size() && configured[i + 1] == 'n') {
      prepared.push_back('\n');
      ++i;
    } else {
      prepared.push_back(configured[i]);
    }
  }
  // The limit is exclusive: 3599 bytes pass, 3600 do not. The text stays in prepared even on
  // false, so wiping it is up to the caller.
  return prepared.size() < kPreparedKeyBytes;
}

int LoadServerCredentials(SSL_CTX* context, const std::string& certificatePem, const std::string& keyPem) {
  // The memory BIO reads the string in place, without a copy, so the text must outlive it.
  ossl::Bio certBio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
  if (!certBio) return rc::kCredentialsFailed;
  ossl::Cert cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!cert || SSL_CTX_use_certificate(context, cert.get()) != 1) return rc::kCredentialsFailed;

  std::string prepared;
  // Set up before the key text is filled in, so that the early returns below are covered as well.
  WipeOnExit wipePrepared(prepared);
  if (!PrepareKeyText(keyPem, prepared)) return rc::kCredentialsFailed;
  ossl::Bio keyBio(BIO_new_mem_buf(prepared.data(), static_cast<int>(prepared.size())));
  if (!keyBio) return rc::kCredentialsFailed;
  // With a passphrase argument that is not null, OpenSSL does not prompt on the terminal for an
  // enciphered key, which would hold up the start.
  ossl::Pkey key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, const_cast<char*>("")));
  if (!key || SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1)
    return rc::kCredentialsFailed;
  return 0;
}

int RunListener(const ListenerConfig& config, const RequestDispatcher& dispatcher) {
  // A peer that goes away while we write costs only its connection.
  platform::IgnoreBrokenPipe();
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  ossl::SslCtx context(SSL_CTX_new(TLS_server_method()));
  if (!context) return rc::kTlsContextFailed;
  // Requests carry PINs: the record buffers are wiped once read.
  SSL_CTX_set_options(context.get(), SSL_OP_CLEANSE_PLAINTEXT);
  if (int r = LoadServerCredentials(context.get(), config.certificatePem, config.privateKeyPem); r != 0) return r;

  platform::Socket listener;
  uint16_t port = 0;
  // Any result but Ok moves on to the next port: with 53247 taken, 53248 is tried. Port 0
  // afterwards means that none could be bound.
  for (uint16_t candidate : kListenPorts) {
    if (platform::ListenOnLoopback(candidate, listener) == platform::ListenResult::Ok) {
      port = candidate;
      break;
    }
  }
  if (port == 0) return rc::kNoPortFree;

  ConnectionLimits limits = config.limits;
  if (config.onlyOwnUser) limits.peerUser = platform::CurrentUserId();
  // Reads maxConnections before limits is moved into the loop. Declared ahead of the loop, the
  // queue is also destroyed after it.
  RequestQueue queue(limits.maxConnections);
  ConnectionLoop loop(context.get(), std::move(listener), queue, std::move(limits));
  loop.Start();
  if (config.onListening) config.onListening(port);
  // The calling thread becomes the request thread.
  ServeRequests(queue, dispatcher, loop);
  return 0;
}

}  // namespace zk
