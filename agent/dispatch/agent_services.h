// The operations the commands call, built once at start-up by the
// composition root and handed to the dispatcher. Tests build their own
// (a card access over a scripted PC/SC binding, a crypto context over test
// settings).
#pragma once

#include <functional>
#include <string_view>

#include "base/owner_browser.h"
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
namespace zk::ui {
class DialogHosting;
}

namespace zk {

struct AgentSession;

// Dialog watch kinds that the dialog, file and transaction commands name
// before they run.
enum class DialogHosting { None = -1, Transaction = 0, PinPad = 1, FileTransfer = 2 };

struct AgentServices {
  const AgentSettings& settings;
  card::CardAccess& card;         // PC/SC layer and card operations
  crypto::CryptoContext& crypto;  // stored keys, key table, ciphers
  // Whether the owner's browser is running (owner check).
  std::function<bool(const OwnerBrowser& owner)> isBrowserRunning;
  // Arms the browser watchers before a command whose table entry names a
  // dialog kind. Does nothing until the dialogs are bound.
  std::function<void(DialogHosting kind, AgentSession& session, std::string_view userAgent, int browserType)>
      prepareDialogHosting = [](DialogHosting, AgentSession&, std::string_view, int) {};
  // The browser watchers the dialogs run beside them (none in tests that
  // need none).
  ui::DialogHosting* dialogs = nullptr;
  // The re-insert and file dialogs of the transaction commands; null: every
  // dialog counts as declined (an agent without a desktop).
  transactions::TransactionDialogs* transactionDialogs = nullptr;
};

}  // namespace zk
