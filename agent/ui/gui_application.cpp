#include "ui/gui_application.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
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

// The application id of the agent's windows (Wayland's app_id, X11's
// WM_CLASS), named as the agent's desktop entry: what the task bar and
// GNOME's "… is ready" notice show.
constexpr char kDesktopFileName[] = "zynkolvar-agent";

char name[] = "ZynKolvarAgent";
char platformOption[] = "-platform";
char platformName[16] = {};
int argc = 1;
char* argv[] = {name, platformOption, platformName, nullptr};

// Qt's Wayland platform is a plugin of its own (Debian: qt6-wayland).
bool WaylandPluginInstalled() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty();
}

}  // namespace

bool EnsureGuiApplication() {
  static bool reported = false;
  if (QCoreApplication::instance()) {
    if (QCoreApplication::instance()->thread() == QThread::currentThread() && qobject_cast<QApplication*>(qApp))
      return true;
    if (!reported) std::fprintf(stderr, "ZynKolvarAgent: dialogs belong to another thread; dialog refused\n");
    reported = true;
    return false;
  }
  platform::DisplayChoice display = platform::ChooseDisplay();
  // Under Wayland the dialogs are native Wayland windows, never XWayland
  // ones: without Qt's Wayland plugin no dialog is shown.
  if (display.kind == platform::DisplayKind::Wayland && !WaylandPluginInstalled())
    display = {platform::DisplayKind::None, "", "a Wayland session, and Qt's Wayland platform plugin is missing"};
  if (display.kind == platform::DisplayKind::None) {
    if (!reported) std::fprintf(stderr, "ZynKolvarAgent: no dialog can be shown: %s\n", display.why.c_str());
    reported = true;
    return false;
  }
  // The choice goes to Qt as its -platform option (over QT_QPA_PLATFORM),
  // not into the environment, which the programs the agent starts inherit.
  if (!display.qtPlatform.empty() && display.qtPlatform.size() < sizeof platformName) {
    display.qtPlatform.copy(platformName, display.qtPlatform.size());
    argc = 3;
  }
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  // Lives as long as the process; the agent never ends it in order.
  new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  InstallDialogFonts();
  static QtMessageBoxes boxes;
  SetMessageBoxes(&boxes);
  return true;
}

}  // namespace zk::ui
