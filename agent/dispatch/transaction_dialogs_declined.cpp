// The transaction flows' dialogs where the agent has no dialog views (the
// Windows build): the re-insert confirmation and the file choice count as
// declined, exactly as the Qt build answers when no display can be reached.
#include "dispatch/transaction_dialog_binding.h"

namespace zk {

OwnerBrowser DesktopTransactionDialogs::Owner() const { return hooks_.owner ? hooks_.owner() : OwnerBrowser{}; }

bool DesktopTransactionDialogs::ConfirmCardReinsert(card::PcscLayer&, int, const std::u16string&) {
  if (hooks_.ensureGui) hooks_.ensureGui();  // says once why no dialog is shown
  return false;
}

std::optional<std::u16string> DesktopTransactionDialogs::ChooseFile() {
  if (hooks_.ensureGui) hooks_.ensureGui();
  return std::nullopt;
}

void DesktopTransactionDialogs::SetWaitCursor(bool) {}

}  // namespace zk
