// The transaction flows' dialogs on the desktop: the re-insert and file
// dialogs (Qt's of ui/ on Linux, transaction_dialog_binding.cpp; Win32's of
// ui/win32 on Windows, transaction_dialog_binding_win32.cpp), each watched
// for the owner browser while it is open, and the wait cursor.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/diagnostic_log.h"
#include "base/owner_browser.h"
#include "transactions/transaction_dialogs.h"

namespace zk {

// What the desktop dialogs need around them.
struct DesktopHooks {
  // True when a dialog can be shown (a display, the GUI on this thread).
  std::function<bool()> ensureGui;
  // The dialog watch around one modal run (kind 0 re-insert, 2 file
  // dialog): end and minimise queue the work to the dialog. May be empty.
  std::function<void(std::function<void()> end, std::function<void()> minimise, int kind)> startWatch;
  std::function<void()> stopWatch;
  // The session's owner browser: the dialogs stand with its window.
  std::function<OwnerBrowser()> owner;
};

class DesktopTransactionDialogs final : public transactions::TransactionDialogs {
 public:
  // log: the transaction flows' log object (the re-insert dialog's lines).
  DesktopTransactionDialogs(CDataProcess& log, DesktopHooks hooks) : log_(log), hooks_(std::move(hooks)) {}

  bool ConfirmCardReinsert(card::PcscLayer& layer, int slot, const std::u16string& tagText) override;
  std::optional<std::u16string> ChooseFile() override;
  void SetWaitCursor(bool waiting) override;

 private:
  OwnerBrowser Owner() const;
  CDataProcess& log_;
  DesktopHooks hooks_;
  int waitCursors_ = 0;
};

}  // namespace zk
