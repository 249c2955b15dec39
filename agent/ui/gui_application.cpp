/*
 * Creates the process-wide Qt application on first use and routes message boxes to Qt. Later calls
 * only confirm that the application is a widget application of the calling thread.
 */
#include "ui/gui_application.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <string>

#include "base/message_box.h"
#include "platform/display.h"
#include "ui/dialog_controls.h"

namespace zk::ui {
namespace {

// Message boxes of the dialogs: caption "Norvale銀行", one OK button, over
// the open dialog.
class QtMessageBoxes final : public MessageBoxes {
 public:
  void ShowMessage(const std::u16string& text) override {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf16(kMessageBoxCaption),
                    QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok,
                    QApplication::activeModalWidget());
    box.setObjectName("NorvaleMessageBox");
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
  }
};

// QApplication keeps a reference to argc and uses argv throughout its life, so these must not be
// locals.
int argc = 1;
char name[] = "ZynKolvarAgent";
char* argv[] = {name, nullptr};

}  // namespace

bool EnsureGuiApplication() {
  // Shared by both refusals, so at most one of the two messages appears per process.
  static bool reported = false;
  if (QCoreApplication::instance()) {
    // The cast also refuses a plain QCoreApplication, which cannot show widgets.
    if (QCoreApplication::instance()->thread() == QThread::currentThread() && qobject_cast<QApplication*>(qApp))
      return true;
    if (!reported) std::fprintf(stderr, "ZynKolvarAgent: dialogs belong to another thread; dialog refused\n");
    reported = true;
    return false;
  }
  std::string why;
  if (!platform::DisplayReachable(why)) {
    if (!reported) std::fprintf(stderr, "ZynKolvarAgent: no dialog can be shown: %s\n", why.c_str());
    reported = true;
    return false;
  }
  // Lives as long as the process; the agent never ends it in order.
  new QApplication(argc, argv);
  // By default Qt quits when the last window closes, which here would be after any dialog.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallDialogFonts();
  // Static, so the registered pointer stays valid after the return.
  static QtMessageBoxes boxes;
  SetMessageBoxes(&boxes);
  return true;
}

}  // namespace zk::ui
