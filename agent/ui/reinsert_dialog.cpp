/*
 * Runs the modal card-reinsertion dialog: a picture, a status line and OK and Cancel buttons. A
 * repeating timer feeds the probe's reading to the model, and the model's answer sets the status
 * text and whether OK can be used. The run ends through accept, reject, the model's time-out (a
 * message, then reject) or a queued request from the watcher; these paths stop the timer and drop
 * the activation keeper before the dialog closes.
 */
#include "ui/reinsert_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMetaObject>
#include <QVBoxLayout>

#include "base/message_box.h"
#include "ui/reinsert_picture.h"

namespace zk::ui {
namespace {

QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// The buttons: white text on 0xA66F00 (COLORREF, 0x00BBGGRR).
void StyleButton(QPushButton* button) {
  button->setStyleSheet(QStringLiteral(
      "QPushButton { color: #FFFFFF; background-color: #006FA6; border: 1px solid #004C73; padding: 6px 24px; }"
      "QPushButton:disabled { color: #B0C8D8; background-color: #5A8FAD; }"));
}

}  // namespace

// The parameter has been moved from by the time model_ is built, so model_ takes the member
// tagText_, which must therefore be declared before it.
ReinsertDialog::ReinsertDialog(std::u16string tagText, PresenceProbe probe, CDataProcess& log, QWidget* parent)
    : QDialog(parent), tagText_(std::move(tagText)), probe_(std::move(probe)), log_(log), model_(tagText_) {
  // A caption bar without a close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(Q(model_.caption()));

  auto* picture = new ReinsertPicture(this);
  line_ = new QLabel(this);
  QFont font(QStringLiteral("Helvetica"));
  font.setPointSize(12);
  line_->setFont(font);
  // Text 0x0000FF on 0xCCFFFF (COLORREF).
  line_->setStyleSheet(QStringLiteral("QLabel { color: #FF0000; background-color: #FFFFCC; padding: 4px; }"));
  line_->setAlignment(Qt::AlignCenter);
  ok_ = new QPushButton(QStringLiteral("確定"), this);
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  StyleButton(ok_);
  StyleButton(cancel_);
  // Enter means OK (when usable), whichever button has the focus.
  ok_->setAutoDefault(false);
  cancel_->setAutoDefault(false);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(picture, 0, Qt::AlignHCenter);
  layout->addWidget(line_);
  layout->addLayout(buttons);

  Show();
  // Overrides what Show has just set: OK stays disabled until the first tick has read the probe.
  ok_->setEnabled(false);
  timer_.setInterval(kReinsertTickMs);
  connect(&timer_, &QTimer::timeout, this, &ReinsertDialog::OnTick);
  timer_.start();
  log_.LogNarrow("  [CFirmPayEx]");
  log_.LogWide(tagText_);
}

void ReinsertDialog::Show() {
  line_->setText(Q(model_.line()));
  ok_->setEnabled(model_.okEnabled());
}

void ReinsertDialog::OnTick() {
  // With no probe set, the model is given 0 on each tick.
  const int32_t presence = probe_ ? probe_() : 0;
  const ReinsertModel::Outcome outcome = model_.Tick(presence);
  Show();
  if (outcome == ReinsertModel::Outcome::TimedOut) {
    // Stopped before the message, so that a tick arriving while it is displayed cannot time out a
    // second time.
    timer_.stop();
    CurrentMessageBoxes().ShowMessage(model_.timeOutMessage());
    reject();
  }
}

void ReinsertDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Remap's show() brings further show events; the flag keeps them from building another keeper.
  if (!broughtToFront_) {
    broughtToFront_ = true;
    if (ActivationKeeper::Needed()) {
      keeper_ = std::make_unique<ActivationKeeper>(*this, NoticeDialog::CardReinsert, [this] { Remap(); });
      keeper_->Start();
    }
    raise();
    activateWindow();
  }
}

void ReinsertDialog::keyPressEvent(QKeyEvent* event) {
  // Enter only works while OK may be used.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !ok_->isEnabled()) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ReinsertDialog::accept() {
  if (!ok_->isEnabled()) return;
  timer_.stop();
  // The keeper's callback hides and shows the window, so it goes before the dialog closes.
  keeper_.reset();
  log_.LogNarrow("  [CFirmPayEx] :OnOK");
  QDialog::accept();
}

void ReinsertDialog::reject() {
  timer_.stop();
  keeper_.reset();
  log_.LogNarrow("  [CFirmPayEx] :OnCancel");
  QDialog::reject();
}

void ReinsertDialog::EndFromWatcher() {
  // Queued onto the dialog's own thread, so the caller may be on another one; Qt drops the call if
  // the dialog is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        timer_.stop();
        keeper_.reset();
        // Bypasses reject, so no cancel is logged and the modal run returns kEndedByWatcher.
        done(kEndedByWatcher);
      },
      Qt::QueuedConnection);
}

void ReinsertDialog::MinimiseFromWatcher() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (keeper_) keeper_->Suspend();
        showMinimized();
      },
      Qt::QueuedConnection);
}

void ReinsertDialog::setVisible(bool visible) {
  // A new mapping of the window must not end the modal run, which
  // QDialog's own hiding would.
  if (remapping_) {
    QWidget::setVisible(visible);  // NOLINT(bugprone-parent-virtual-call)
    return;
  }
  QDialog::setVisible(visible);
}

void ReinsertDialog::Remap() {
  // Must span both calls, since hide() and show() each go through setVisible.
  remapping_ = true;
  hide();
  show();
  remapping_ = false;
}

}  // namespace zk::ui
