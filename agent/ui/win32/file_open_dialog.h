// The file-open dialog of the file transfer on the Windows desktop: the
// system's open-file dialog (GetOpenFileNameW), titled "FileTransferDlg",
// every file shown, the read-only box hidden.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "platform/desktop_windows.h"

namespace zk::ui::win32 {

inline constexpr char16_t kFileTransferTitle[] = u"FileTransferDlg";

class FileOpenDialog {
 public:
  // owner: the browser's window the dialog stands over (0: none).
  explicit FileOpenDialog(platform::NativeWindow owner) : owner_(owner) {}

  // Shows the dialog modally on the calling thread: the full path chosen, or
  // nothing when it was cancelled or closed.
  std::optional<std::u16string> Run();

  // From any thread (the browser watcher): closes the dialog (as cancelled).
  void EndFromWatcher();

  // The dialog's own window once it is shown (the hook sees it first).
  void Opened(platform::NativeWindow dialog);

 private:
  platform::NativeWindow owner_;
  std::atomic<platform::NativeWindow> dialog_{0};
  std::atomic<bool> endRequested_{false};
};

}  // namespace zk::ui::win32
