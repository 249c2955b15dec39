// The operations the commands call, gathered once at start-up and handed to
// the dispatcher. Tests fill it with their own parts.
#pragma once

#include <functional>

#include "base/settings.h"

namespace zk::card {
class CardAccess;
}
namespace zk::crypto {
class CryptoContext;
}

namespace zk {

struct AgentServices {
  const AgentSettings* settings = nullptr;
  card::CardAccess* card = nullptr;         // PC/SC layer and card operations
  crypto::CryptoContext* crypto = nullptr;  // stored keys, key table, ciphers
  // Whether a browser of the type is running (owner check).
  std::function<bool(int)> isBrowserRunning;
};

}  // namespace zk
