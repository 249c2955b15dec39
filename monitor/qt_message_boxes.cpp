/*
 * Shows a text in a modal Qt box; the caller waits until the box is closed.
 */
#include "qt_message_boxes.h"

#include <QMessageBox>
#include <QString>

namespace zk::monitor {

void QtMessageBoxes::ShowMessage(const std::u16string& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdU16String(kMessageBoxCaption), QString::fromStdU16String(text),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace zk::monitor
