/*
 * Runs the transaction flows' dialogs modally and switches the wait cursor. A dialog is built only
 * after ensureGui agrees, is linked to the owner's window, and is watched while it runs if a
 * startWatch hook is set. Without a GUI, the callers get the same result as for an unconfirmed
 * dialog: false or no path.
 */
#include "dispatch/transaction_dialog_binding.h"

#include <QApplication>
#include <QGuiApplication>
#include <chrono>
#include <thread>
#include <vector>

#include "card/pcsc_layer.h"
#include "ui/file_transfer_dialog.h"
#include "ui/owner_window.h"
#include "ui/reinsert_dialog.h"

namespace zk {
namespace {

constexpr int kWatchReinsert = 0;
constexpr int kWatchFileDialog = 2;
constexpr std::chrono::milliseconds kPauseAfterUnconfirmed{300};

}  // namespace

OwnerBrowser DesktopTransactionDialogs::Owner() const { return hooks_.owner ? hooks_.owner() : OwnerBrowser{}; }

bool DesktopTransactionDialogs::ConfirmCardReinsert(card::PcscLayer& layer, int slot, const std::u16string& tagText) {
  if (!hooks_.ensureGui || !hooks_.ensureGui()) return false;
  const std::u16string reader = layer.SlotReaderName(slot);
  ui::ReinsertDialog dialog(
      tagText,
      [&layer, reader] {
        // Each call tries to connect to the reader by name; the dialog gets only the return code,
        // and the ATR is dropped.
        std::vector<uint8_t> atr;
        int reported = -1;
        return layer.Pcsc_Connect(reader, atr, reported);
      },
      log_);
  ui::OwnerWindowLink ownerWindow(dialog, Owner());
  const bool watched = static_cast<bool>(hooks_.startWatch);
  // The callbacks refer to the local dialog, so the watch has to be stopped before this method
  // returns.
  if (watched)
    hooks_.startWatch([&dialog] { dialog.EndFromWatcher(); }, [&dialog] { dialog.MinimiseFromWatcher(); },
                      kWatchReinsert);
  const int result = dialog.exec();
  if (watched && hooks_.stopWatch) hooks_.stopWatch();
  if (result == QDialog::Accepted) return true;
  if (watched) std::this_thread::sleep_for(kPauseAfterUnconfirmed);
  return false;
}

std::optional<std::u16string> DesktopTransactionDialogs::ChooseFile() {
  if (!hooks_.ensureGui || !hooks_.ensureGui()) return std::nullopt;
  ui::FileTransferDialog dialog;
  ui::OwnerWindowLink ownerWindow(dialog, Owner());
  const bool watched = static_cast<bool>(hooks_.startWatch);
  // The minimise callback is empty: a minimise from the watcher leaves this dialog as it is.
  if (watched) hooks_.startWatch([&dialog] { dialog.EndFromWatcher(); }, [] {}, kWatchFileDialog);
  std::optional<std::u16string> path = dialog.Run();
  if (watched && hooks_.stopWatch) hooks_.stopWatch();
  if (path && watched) std::this_thread::sleep_for(kPauseAfterUnconfirmed);
  return path;
}

void DesktopTransactionDialogs::SetWaitCursor(bool waiting) {
  // Only with a GUI, which shows it on the screens of the agent's windows.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // Qt keeps override cursors on a stack, and waitCursors_ counts those pushed here. After true,
  // true, false one is still in place; a surplus false restores nothing, so cursors set elsewhere
  // stay.
  if (waiting) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ++waitCursors_;
  } else if (waitCursors_ > 0) {
    QGuiApplication::restoreOverrideCursor();
    --waitCursors_;
  }
}

}  // namespace zk
