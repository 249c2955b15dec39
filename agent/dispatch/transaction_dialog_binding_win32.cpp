// The transaction flows' dialogs on the Windows desktop: the Win32
// re-insert and file-open dialogs of ui/win32, each watched for the owner
// browser while it is open and standing over that browser's window.
#include <chrono>
#include <thread>
#include <vector>

#include "card/pcsc_layer.h"
#include "dispatch/transaction_dialog_binding.h"
#include "ui/win32/file_open_dialog.h"
#include "ui/win32/owner_window_win32.h"
#include "ui/win32/reinsert_window.h"
#include "ui/win32/wait_cursor_win32.h"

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
  ui::win32::ReinsertWindow dialog(
      tagText,
      [&layer, reader] {
        std::vector<uint8_t> atr;
        int reported = -1;
        return layer.Pcsc_Connect(reader, atr, reported);
      },
      log_, ui::win32::OwnerBrowserWindow(Owner()));
  const bool watched = static_cast<bool>(hooks_.startWatch);
  if (watched)
    hooks_.startWatch([&dialog] { dialog.EndFromWatcher(); }, [&dialog] { dialog.MinimiseFromWatcher(); },
                      kWatchReinsert);
  const ui::win32::ReinsertResult result = dialog.Run();
  if (watched && hooks_.stopWatch) hooks_.stopWatch();
  if (result == ui::win32::ReinsertResult::Ok) return true;
  if (watched) std::this_thread::sleep_for(kPauseAfterUnconfirmed);
  return false;
}

std::optional<std::u16string> DesktopTransactionDialogs::ChooseFile() {
  if (!hooks_.ensureGui || !hooks_.ensureGui()) return std::nullopt;
  ui::win32::FileOpenDialog dialog(ui::win32::OwnerBrowserWindow(Owner()));
  const bool watched = static_cast<bool>(hooks_.startWatch);
  if (watched) hooks_.startWatch([&dialog] { dialog.EndFromWatcher(); }, [] {}, kWatchFileDialog);
  std::optional<std::u16string> path = dialog.Run();
  if (watched && hooks_.stopWatch) hooks_.stopWatch();
  if (path && watched) std::this_thread::sleep_for(kPauseAfterUnconfirmed);
  return path;
}

void DesktopTransactionDialogs::SetWaitCursor(bool waiting) {
  if (waiting) {
    ui::win32::ShowWaitCursor(true);
    ++waitCursors_;
  } else if (waitCursors_ > 0) {
    --waitCursors_;
    if (waitCursors_ == 0) ui::win32::ShowWaitCursor(false);
  }
}

}  // namespace zk
