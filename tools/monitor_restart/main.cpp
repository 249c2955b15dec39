// ZynMonitorRestart: ends the running tray monitor and starts it again from
// the install folder, then tells the customer whether the start worked.
// Exit code 0 after the success box, 1 after the failure box.
#include <QApplication>
#include <QMessageBox>

#include "base/message_box.h"
#include "monitor_restart.h"
#include "platform/folders.h"

namespace {

class QtMessageBoxes final : public zk::MessageBoxes {
 public:
  void ShowMessage(const std::u16string& text) override {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdU16String(zk::kMessageBoxCaption),
                    QString::fromStdU16String(text), QMessageBox::Ok);
    box.exec();
  }
};

}  // namespace

int main(int argc, char** argv) {
  zk::tools::EndRunningMonitors();
  int started = zk::tools::StartMonitor(platform::InstallFolder());

  QApplication app(argc, argv);
  QtMessageBoxes boxes;
  zk::SetMessageBoxes(&boxes);
  bool ok = started == zk::tools::kMonitorStarted;
  zk::CurrentMessageBoxes().ShowMessage(ok ? zk::tools::kRestartSucceeded : zk::tools::kRestartFailed);
  return ok ? 0 : 1;
}
