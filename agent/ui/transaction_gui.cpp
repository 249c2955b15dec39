/*
 * Creates the process's QApplication on the first call that finds a display, and installs Qt
 * message boxes for the rest of the program. The thread that makes that call owns the application,
 * so later calls from other threads get false.
 */
#include "ui/transaction_gui.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "base/message_box.h"

namespace zk::ui {
namespace {

// Message boxes: caption "Norvale銀行", one OK button, over the open dialog.
class QtMessageBoxes final : public MessageBoxes {
 public:
  void ShowMessage(const std::u16string& text) override {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf16(kMessageBoxCaption),
                    QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok,
                    QApplication::activeModalWidget());
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
  }
};

// QApplication keeps references to argc and argv, so they must outlive it.
int argc = 1;
char name[] = "ZynKolvarAgent";
char* argv[] = {name, nullptr};

bool Configured(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

}  // namespace

bool EnsureTransactionGui() {
  // An existing plain QCoreApplication gives false, since widgets need a QApplication.
  if (QCoreApplication::instance())
    return QCoreApplication::instance()->thread() == QThread::currentThread() && qobject_cast<QApplication*>(qApp);
  if (!Configured("QT_QPA_PLATFORM") && !Configured("DISPLAY") && !Configured("WAYLAND_DISPLAY")) {
    static bool reported = false;
    if (!reported) std::fprintf(stderr, "ZynKolvarAgent: no display; the transaction dialogs are declined\n");
    reported = true;
    return false;
  }
  new QApplication(argc, argv);  // lives as long as the process
  // By default Qt quits the application when its last window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  static QtMessageBoxes boxes;
  SetMessageBoxes(&boxes);
  return true;
}

}  // namespace zk::ui
