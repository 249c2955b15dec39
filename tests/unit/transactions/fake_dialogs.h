// Dialogs the tests answer: the re-insert confirmation and the file choice
// are scripted, and every call is recorded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transactions/transaction_dialogs.h"

namespace zk::transactions::testing {

class FakeDialogs final : public TransactionDialogs {
 public:
  bool ConfirmCardReinsert(card::PcscLayer&, int slot, const std::u16string& tagText) override {
    confirmSlots.push_back(slot);
    confirmTags.push_back(tagText);
    if (onConfirm) onConfirm();
    return confirm;
  }
  std::optional<std::u16string> ChooseFile() override {
    ++fileDialogs;
    return file;
  }
  void SetWaitCursor(bool waiting) override { cursor.push_back(waiting); }

  bool confirm = true;
  std::function<void()> onConfirm;  // runs while the dialog is "open"
  std::optional<std::u16string> file;
  std::vector<int> confirmSlots;
  std::vector<std::u16string> confirmTags;
  int fileDialogs = 0;
  std::vector<bool> cursor;
};

}  // namespace zk::transactions::testing
