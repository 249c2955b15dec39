/*
 * Watches whether the agent has the keyboard focus while a dialog is open, and reacts when the
 * dialog is left behind other windows. A timer, the application's focus changes and the dialog's
 * own activation events all lead to Look, which gives rule_ the elapsed time and the focus state
 * and carries out the step it returns. Start must be called first; it saves the title from which
 * the notice is built and which is put back later.
 */
#include "ui/activation_keeper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "base/message_box.h"

namespace zk::ui {
namespace {

// Focus events alone would not show time passing while nothing changes, so the rule is also asked
// at this interval.
constexpr int kLookIntervalMs = 200;

QString NameOf(const QString& title) { return title.isEmpty() ? QStringLiteral("ZynKolvar") : title; }

}  // namespace

// Under Wayland the compositor decides which window is activated, so a program cannot simply bring
// its dialog to the front. The prefix match also takes in platform names such as wayland-egl.
bool ActivationKeeper::Needed() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

ActivationKeeper::ActivationKeeper(QWidget& dialog, NoticeDialog kind, std::function<void()> remap,
                                   ActivationTimings timings)
    : dialog_(dialog), kind_(kind), remap_(std::move(remap)), rule_(timings) {
  timer_.setInterval(kLookIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &ActivationKeeper::Look);
}

// The dialog must outlive the keeper, since it is used here. Removing a filter that was never
// installed does no harm, so a keeper that was not started can be destroyed too.
ActivationKeeper::~ActivationKeeper() {
  dialog_.removeEventFilter(this);
  if (rule_.noticeShown()) dialog_.setWindowTitle(title_);
}

void ActivationKeeper::Start() {
  // A second run could save a title that already carries the notice, and would connect the focus
  // signal twice.
  if (started_) return;
  started_ = true;
  title_ = dialog_.windowTitle();
  // The clock starts together with Opened(0), so the elapsed times given to Observe count from the
  // opening.
  clock_.start();
  rule_.Opened(0);
  dialog_.installEventFilter(this);
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &ActivationKeeper::Look);
  timer_.start();
}

QString ActivationKeeper::TitleWithNotice(const QString& title) {
  return title + QString::fromUtf16(u"（請點選此視窗 / Click this window）");
}

QString ActivationKeeper::NoticeBody(NoticeDialog kind, const QString& title) {
  const QString text = kind == NoticeDialog::PinPad
                           ? QString::fromUtf16(
                                 u"密碼輸入視窗「%1」在其他視窗之後：請點選該視窗，或先離開全螢幕模式。\n"
                                 u"The PIN-pad window “%1” is behind another window: click it, or "
                                 u"leave full-screen mode.")
                           : QString::fromUtf16(
                                 u"插拔卡片視窗「%1」在其他視窗之後：請點選該視窗，或先離開全螢幕模式。\n"
                                 u"The card window “%1” is behind another window: click it, or "
                                 u"leave full-screen mode.");
  // One arg call fills both %1 marks, in the Chinese and the English sentence.
  return text.arg(NameOf(title));
}

bool ActivationKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &dialog_ && event->type() == QEvent::ActivationChange) Look();
  // The event is only observed: the base class returns false, so the dialog still receives it.
  return QObject::eventFilter(watched, event);
}

void ActivationKeeper::Look() {
  if (!started_) return;
  // Any window of the agent that has the keyboard: the dialog, its message
  // box, an open drop-down list.
  const bool active = QGuiApplication::focusWindow() != nullptr;
  switch (rule_.Observe(clock_.elapsed(), active)) {
    case ActivationStep::None:
      return;
    case ActivationStep::Remap:
      // The callback may be empty, and calling an empty std::function would throw.
      if (remap_) remap_();
      return;
    case ActivationStep::ShowNotice:
      // Built from the saved title, not the current one, so a repeated notice does not add its
      // text twice.
      dialog_.setWindowTitle(TitleWithNotice(title_));
      notice_.Show(QString::fromUtf16(kMessageBoxCaption), NoticeBody(kind_, title_));
      return;
    case ActivationStep::ClearNotice:
      dialog_.setWindowTitle(title_);
      notice_.Close();
      return;
  }
}

}  // namespace zk::ui
