// The local HTTPS listener: TLS context from the deployment's credentials,
// the first free port of 53247..53256 on 127.0.0.1. Connections are read and
// answered on an I/O thread; the commands run one at a time on the caller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <openssl/ssl.h>

#include "server/connection_loop.h"
#include "server/http_exchange.h"

namespace zk {

inline constexpr std::array<uint16_t, 10> kListenPorts = {53247, 53248, 53249, 53250, 53251,
                                                          53252, 53253, 53254, 53255, 53256};
inline constexpr size_t kPreparedKeyBytes = 3600;

// Key text with every backslash-n pair turned into a line feed; false when
// the prepared text does not fit kPreparedKeyBytes.
bool PrepareKeyText(const std::string& configured, std::string& prepared);

// 0 or 0x20003.
int LoadServerCredentials(SSL_CTX* context, const std::string& certificatePem, const std::string& keyPem);

struct ListenerConfig {
  std::string certificatePem;
  std::string privateKeyPem;
  // Called once the port is bound, before the first accept.
  std::function<void(uint16_t)> onListening;
  // Serve only connections whose peer socket belongs to this process's user.
  bool onlyOwnUser = true;
  ConnectionLimits limits;
};

// Serves forever on the calling thread, which becomes the request thread;
// returns only 0x20003, 0x20006 or 0x20007.
int RunListener(const ListenerConfig& config, const RequestDispatcher& dispatcher);

}  // namespace zk
