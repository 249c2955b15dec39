// What the transaction flows and the file transfer need from the desktop:
// the card re-insert confirmation, the file-open dialog and the wait cursor.
// The agent's dialogs implement it (ui/); tests answer it themselves.
#pragma once

#include <optional>
#include <string>

namespace zk::card {
class PcscLayer;
}

namespace zk::transactions {

class TransactionDialogs {
 public:
  virtual ~TransactionDialogs() = default;

  // Runs the card re-insert dialog for the reader of the slot with the
  // page's tag text, watched for the owner browser while it is open. True
  // only when the customer confirmed with OK; a cancel, the dialog's own
  // time-out and an end imposed by the watcher are all false.
  virtual bool ConfirmCardReinsert(card::PcscLayer& layer, int slot, const std::u16string& tagText) = 0;

  // Runs the file-open dialog (watched like the others). The full path of
  // the chosen file, or nothing when the dialog was cancelled or closed.
  virtual std::optional<std::u16string> ChooseFile() = 0;

  // The wait cursor while the card or the cipher works (nothing without a
  // display).
  virtual void SetWaitCursor(bool waiting) = 0;
};

// Shows the wait cursor for the life of the guard.
class WaitCursor {
 public:
  explicit WaitCursor(TransactionDialogs& dialogs) : dialogs_(dialogs) { dialogs_.SetWaitCursor(true); }
  ~WaitCursor() { dialogs_.SetWaitCursor(false); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  TransactionDialogs& dialogs_;
};

}  // namespace zk::transactions
