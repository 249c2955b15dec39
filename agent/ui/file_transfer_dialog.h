// The file-open dialog of the file transfer, titled "FileTransferDlg": Qt's
// own widget-based file dialog (not the desktop's native one), so that the
// browser watcher can close it like any window of the agent.
#pragma once

#include <QFileDialog>
#include <optional>
#include <string>

namespace zk::ui {

inline constexpr char kFileTransferTitle[] = "FileTransferDlg";

class FileTransferDialog final : public QFileDialog {
 public:
  explicit FileTransferDialog(QWidget* parent = nullptr);

  // The full path chosen, or nothing when cancelled or closed.
  std::optional<std::u16string> Run();

  // From any thread: closes the dialog on its own thread (as cancelled).
  void EndFromWatcher();

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace zk::ui
