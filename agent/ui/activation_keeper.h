// Keeps an agent dialog in front of the customer on a Wayland desktop,
// following ActivationRule: looks at the dialog's activation five times a
// second and on every change, maps the dialog anew when it stays behind,
// and otherwise tells the customer in the dialog's title and in a desktop
// notification carrying the bank's name. Only under Wayland: on X11 the
// window manager honours the dialog's own raise and activation.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "ui/activation_rule.h"
#include "ui/desktop_notice.h"

class QWidget;

namespace zk::ui {

// What the dialog is called in the notice.
enum class NoticeDialog { PinPad, CardReinsert };

class ActivationKeeper final : public QObject {
 public:
  // Whether dialogs need keeping on this platform (native Wayland).
  static bool Needed();

  // remap hides the dialog's window and shows it again without ending
  // its modal run.
  ActivationKeeper(QWidget& dialog, NoticeDialog kind, std::function<void()> remap, ActivationTimings timings = {});
  ~ActivationKeeper() override;  // the notice goes with it

  // At the dialog's first showing.
  void Start();
  // The dialog was minimised on purpose.
  void Suspend() { rule_.Suspend(); }

  // The texts, for tests.
  static QString TitleWithNotice(const QString& title);
  static QString NoticeBody(NoticeDialog kind, const QString& title);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Look();

  QWidget& dialog_;
  NoticeDialog kind_;
  std::function<void()> remap_;
  ActivationRule rule_;
  QString title_;  // the dialog's own title
  QElapsedTimer clock_;
  QTimer timer_;
  DesktopNotice notice_;
  bool started_ = false;
};

}  // namespace zk::ui
