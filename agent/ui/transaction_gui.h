// The Qt application for the transaction dialogs, made on first need on the
// request thread, and only when a display is configured.
#pragma once

namespace zk::ui {

// True when the dialogs can be shown on this thread.
bool EnsureTransactionGui();

}  // namespace zk::ui
