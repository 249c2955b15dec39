/*
 * Shows a modal file-open dialog and returns the chosen path as UTF-16, while another thread may
 * close it. Run blocks in exec until the user decides or EndFromWatcher's queued reject arrives,
 * and both a cancel and such an end give an empty result.
 */
#include "ui/file_transfer_dialog.h"

#include <QMetaObject>
#include <QStandardPaths>

namespace zk::ui {

FileTransferDialog::FileTransferDialog(QWidget* parent) : QFileDialog(parent, QString::fromLatin1(kFileTransferTitle)) {
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(QFileDialog::AcceptOpen);
  setFileMode(QFileDialog::ExistingFile);
  // Every file: "*" also takes names without a dot, which "*.*" would not.
  setNameFilter(QStringLiteral("All Files (*)"));
  setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

std::optional<std::u16string> FileTransferDialog::Run() {
  if (exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  const QString& path = files.first();
  // The units are copied because path refers into the local list.
  return std::u16string(reinterpret_cast<const char16_t*>(path.utf16()), static_cast<size_t>(path.size()));
}

void FileTransferDialog::EndFromWatcher() {
  // Queued, so the caller returns at once and reject runs in the dialog's event loop; Qt drops the
  // call if the dialog is destroyed first.
  QMetaObject::invokeMethod(
      this, [this] { reject(); }, Qt::QueuedConnection);
}

void FileTransferDialog::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  raise();
  activateWindow();
}

}  // namespace zk::ui
