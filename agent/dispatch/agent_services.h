// The operations the commands call, gathered once at start-up and handed to
// the dispatcher. Tests fill it with their own parts.
#pragma once

#include <functional>
#include <string_view>

#include "base/settings.h"

namespace zk::card {
class CardAccess;
}
namespace zk::crypto {
class CryptoContext;
}
namespace zk::transactions {
class TransactionDialogs;
}

namespace zk {

struct AgentServices {
  const AgentSettings* settings = nullptr;
  card::CardAccess* card = nullptr;         // PC/SC layer and card operations
  crypto::CryptoContext* crypto = nullptr;  // stored keys, key table, ciphers
  // Whether a browser of the type is running (owner check).
  std::function<bool(int)> isBrowserRunning;
  // The re-insert and file dialogs of the transaction commands; null: every
  // dialog counts as declined (the agent has no desktop).
  transactions::TransactionDialogs* dialogs = nullptr;
  // Arms the browser watchers before a dialog, file or transaction command
  // (kind 0 transactions, 1 PIN pad, 2 file transfer); may be empty.
  std::function<void(int kind, std::string_view userAgent, int browserType)> prepareDialogHosting;
};

}  // namespace zk
