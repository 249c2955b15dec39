/*
 * Shows a PinPadModel as a Qt dialog and carries clicks, keys and time back to it. The model
 * decides what an input means; the dialog then calls Refresh to copy the model's state to the
 * widgets, and Relayout where the current row, and with it the key lines, may have changed. An
 * event filter on the controls sees keys before the controls do. Confirming, cancelling, running
 * out of time and the watcher's request end the dialog by different paths, which share closing_ so
 * that the first one wins. The watcher's calls come from another thread and are only queued here.
 */
#include "ui/pin_pad_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScreen>
#include <QWindow>

#ifdef ZK_TEST_HOOKS
#include <QFile>
#include <QTextStream>
#include <cstdlib>

#include "crypto/key_table.h"
#endif

namespace zk::ui {
namespace {

using namespace pin_pad_geometry;

constexpr uint32_t kLabelText = 0x606060;
constexpr uint32_t kTitleBackground = 0xD0FEFF;
constexpr uint32_t kPromptText = 0xB0861E;
constexpr uint32_t kCountdownText = 0xFF0000;
constexpr uint32_t kButtonFace = 0xA66F00;
constexpr uint32_t kButtonText = 0xFFFFFF;
constexpr int kCorrection = kCorrectionKey, kClear = kClearKey, kCase = kCaseKey;

QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

int RowTop(int row) { return kFirstRowTop + row * kRowPitch; }

QRect ToQRect(const PixelRect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

PinPadDialog::PinPadDialog(PinPadModel& model, const crypto::CryptoContext& crypto, QWidget* parent)
    : QDialog(parent), model_(model), crypto_(crypto) {
  setObjectName("CBhoDlg");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(Q(model_.captionText()));
  setAttribute(Qt::WA_InputMethodEnabled, false);
  InstallDialogFonts();
  // Build comes first because Refresh and Relayout use the countdown, the prompt and the buttons
  // without testing for null.
  Build();
  Refresh();
  Relayout();
  // The model's offsets are relative to the usable area, so that area's left and top are added.
  // Without a screen, 1024 by 768 stands in for it.
  QRect desktop = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
  move(desktop.left() + model_.placedLeft(desktop.width()), desktop.top() + model_.placedTop(desktop.height()));
  // The interval only sets how often the model is asked, five times a second; whether the time is
  // over is Tick's answer.
  timer_.setInterval(200);
  connect(&timer_, &QTimer::timeout, this, &PinPadDialog::OnTick);
  timer_.start();
}

PinPadDialog::~PinPadDialog() = default;

// Brings a control's events through eventFilter before the control handles them. The context menu
// is off because an edit's own menu offers Paste, which would go round the PasteAllowance step
// there.
void PinPadDialog::Watch(QWidget* widget) {
  widget->installEventFilter(this);
  widget->setContextMenuPolicy(Qt::NoContextMenu);
}

void PinPadDialog::Build() {
  title_ = new ColorStatic(this);
  title_->setObjectName("title1000");
  title_->setFont(DialogPointFont(10, true));
  title_->setTextColor(kLabelText);
  title_->setBackgroundColor(kTitleBackground);
  title_->setMargins(6, 0);
  title_->setText(Q(model_.titleText()));
  title_->setGeometry(kMargin, kTitleTop, kWidth - 2 * kMargin, kTitleHeight);

  for (int r = 0; r < model_.rowCount(); ++r) BuildRow(r);

  // The prompt, countdown, message and buttons get no position in Build: they move with the
  // current row's key lines, so Relayout places them.
  prompt_ = new ColorStatic(this);
  prompt_->setObjectName("prompt1022");
  prompt_->setFont(DialogPointFont(9, false));
  prompt_->setTextColor(kPromptText);
  prompt_->setBackgroundColor(0xF0F0F0);

  // Only the keys of the digit line are built ahead. The others are made by EnsureKey when a
  // layout first shows them.
  for (int k = 0; k < 39; ++k)
    if (IsDigitLineKey(k)) BuildKey(k);

  seconds_ = new ColorStatic(this);
  seconds_->setObjectName("seconds1023");
  seconds_->setFont(DialogPointFont(9, true));
  seconds_->setTextColor(kCountdownText);
  seconds_->setBackgroundColor(kTitleBackground);
  seconds_->setAlignment(Qt::AlignRight);
  outMsg_ = new ColorStatic(this);
  outMsg_->setObjectName("outMsg1024");
  outMsg_->setFont(DialogPointFont(9, false));
  outMsg_->setTextColor(kLabelText);
  outMsg_->setBackgroundColor(kTitleBackground);
  outMsg_->setMargins(4, 0);
  outMsg_->setText(Q(model_.outMsgText()));

  ok_ = new ButtonEx(this);
  ok_->setObjectName("ok");
  ok_->setText(Q(model_.confirmText()));
  cancel_ = new ButtonEx(this);
  cancel_->setObjectName("cancel");
  cancel_->setText(Q(model_.cancelText()));
  for (ButtonEx* b : {ok_, cancel_}) {
    b->setFaceColor(kButtonFace);
    b->setTextColor(kButtonText);
    b->setFont(DialogPointFont(9, false));
    Watch(b);
  }
  connect(ok_, &QAbstractButton::clicked, this, &PinPadDialog::OnOk);
  connect(cancel_, &QAbstractButton::clicked, this, &PinPadDialog::reject);
}

// A used row's label and the controls the row shows. Which controls a row
// shows follows from its type alone and stays for the dialog's life, so a
// row gets only those; unused rows get none.
void PinPadDialog::BuildRow(int r) {
  auto n = static_cast<size_t>(r);
  const RowControls& row = model_.row(r);
  const int top = RowTop(r);
  const int fieldLeft = kMargin + kLabelWidth + 6;
  const int fieldWidth = kWidth - fieldLeft - kMargin;

  labels_[n] = new ColorStatic(this);
  // The numbers in the object names go up by two for labels and fields, which alternate: row 0 has
  // label1002 and field1003, row 3 has label1008 and field1009. Drop-downs and edits count by one,
  // from 1080 and 1092.
  labels_[n]->setObjectName(QString("label%1").arg(1002 + 2 * r));
  labels_[n]->setFont(DialogPointFont(9, false));
  labels_[n]->setTextColor(kLabelText);
  labels_[n]->setSingleLine(false);
  labels_[n]->setText(Q(model_.form().rows[n].label));
  labels_[n]->setGeometry(kMargin, top, kLabelWidth, kRowHeight);

  if (row.secureVisible) {
    fields_[n] = new SecureStatic(&crypto_, this);
    fields_[n]->setObjectName(QString("field%1").arg(1003 + 2 * r));
    fields_[n]->setCellCount(model_.form().rows[n].maxLen);
    fields_[n]->setGeometry(fieldLeft, top, fieldWidth, kRowHeight);
    connect(fields_[n], &SecureStatic::clicked, this, [this, r] {
      model_.MakeCurrent(r);
      Refresh();
      Relayout();
    });
    Watch(fields_[n]);
  }

  if (row.comboVisible) {
    combos_[n] = new QComboBox(this);
    combos_[n]->setObjectName(QString("combo%1").arg(1080 + r));
    combos_[n]->setFont(DialogPointFont(9, false));
    for (const auto& item : row.comboItems) combos_[n]->addItem(Q(item));
    // A copy of what the drop-down holds now. Refresh compares it with the model's list and
    // refills the drop-down only when they differ.
    comboItems_[n] = row.comboItems;
    combos_[n]->setCurrentIndex(row.comboSelected);
    combos_[n]->setEnabled(row.comboEnabled);
    combos_[n]->setGeometry(fieldLeft, top, fieldWidth, kRowHeight);
    // The activated signal comes only from a choice by the user, so an index set by Refresh does
    // not return to the model as a new choice.
    connect(combos_[n], &QComboBox::activated, this, [this, r](int index) {
      model_.ComboChosen(r, index);
      Refresh();
      Relayout();
    });
    Watch(combos_[n]);
  }

  if (row.editVisible) {
    edits_[n] = new ColorEdit(this);
    edits_[n]->setObjectName(QString("edit%1").arg(1092 + r));
    edits_[n]->setFont(DialogPointFont(9, false));
    edits_[n]->setMaxLength(model_.textRowMaximum(r));
    edits_[n]->setText(Q(row.editText));
    edits_[n]->setGeometry(fieldLeft, top, fieldWidth, kRowHeight);
    connect(edits_[n], &QLineEdit::textEdited, this, [this, r](const QString& text) {
      model_.EditChanged(r, text.toStdU16String());
      Refresh();
    });
    Watch(edits_[n]);
  }
}

// Keys 0 to 9 are the digit keys, 10 to 35 the letter keys, and 36 to 38 correction, clear and
// case. The object numbers run on without a gap: key 9 is 1050, key 10 is 1051, key 35 is 1076 and
// key 36 is 1077.
void PinPadDialog::BuildKey(int k) {
  auto* random = QRandomGenerator::global();
  auto* key = new ShadeButton(&crypto_, this);
  int id = k < 10 ? 1041 + k : k < 36 ? 1051 + (k - 10) : 1077 + (k - 36);
  key->setObjectName(QString("key%1").arg(id));
  // Only key 0 can hold the focus; showEvent gives it the focus so that typed keys have a watched
  // control to arrive at. Pressing any other key leaves the focus where it is.
  key->setFocusPolicy(k == 0 ? Qt::StrongFocus : Qt::NoFocus);
  key->setTextColor(kLabelText);
  if (k < 10) {
    key->setFont(DialogFont(20, 700));
    // Drawn once, when the key is built, each value from 0 to 15. Recaption does not touch it, so
    // a key keeps its shade when the letter case changes.
    key->setShade(static_cast<int>(random->bounded(16)), static_cast<int>(random->bounded(16)));
  } else if (k < 36) {
    key->setFont(DialogFont(20, 400));
    key->setShade(static_cast<int>(random->bounded(16)), static_cast<int>(random->bounded(16)));
  } else {
    key->setFont(DialogFont(k == kCorrection ? 20 : k == kClear ? 16 : 14, 700));
    key->setShade(static_cast<int>(random->bounded(32)), static_cast<int>(random->bounded(20)));
    key->setPlainCaption(Q(k == kCorrection ? u"更正" : k == kClear ? u"清除" : u"大/小寫"));
  }
  // The list is empty when sealing failed, and the keys then stay without a caption. Otherwise
  // caption k must go with key choice k, since each one is sealed under its own choice.
  const auto& captions = model_.keyCaptions();
  if (k < 36 && captions.size() == 36)
    key->setSealedCaption(captions[static_cast<size_t>(k)], model_.keypad().captionKeyChoice(k));
  // The model is told the key's position, not the character shown on it; the keypad finds the
  // character from its enciphered table.
  connect(key, &QAbstractButton::clicked, this, [this, k] {
    if (k == kClear)
      model_.ClearPressed();
    else if (k == kCase) {
      model_.CasePressed();
      Recaption();
    } else
      model_.KeyPressed(k);
    Refresh();
  });
  Watch(key);
  keys_[static_cast<size_t>(k)] = key;
}

// Needed after a change of case, which reseals the captions. Letter keys not built yet are
// skipped; BuildKey gives them the captions valid at that time.
void PinPadDialog::Recaption() {
  const auto& captions = model_.keyCaptions();
  if (captions.size() != 36) return;
  for (int k = 0; k < 36; ++k)
    if (ShadeButton* key = keys_[static_cast<size_t>(k)])
      key->setSealedCaption(captions[static_cast<size_t>(k)], model_.keypad().captionKeyChoice(k));
}

// Hands the model's state to the widgets; the controls repaint only what
// changed.
void PinPadDialog::Refresh() {
  for (int r = 0; r < model_.rowCount(); ++r) {
    auto n = static_cast<size_t>(r);
    const RowControls& row = model_.row(r);
    if (SecureStatic* field = fields_[n]) {
      const FieldText& f = row.field;
      // The text is passed on as the model keeps it, sealed or as stars, with the display key
      // choice needed to open it. It is not deciphered here.
      field->setValue(f.text, f.mode, f.enciphered, model_.keypad().displayKeyChoice());
      field->setBackgroundColor(row.fieldBackground);
    }
    if (QComboBox* combo = combos_[n]) {
      // The account list changes when another reader is chosen.
      if (comboItems_[n] != row.comboItems) {
        // Refilling moves the index by itself: clear sets it to -1 and the first item added sets
        // it to 0. The block hides these steps from listeners, and the comparison after the refill
        // then restores the model's selection.
        QSignalBlocker block(combo);
        combo->clear();
        for (const auto& item : row.comboItems) combo->addItem(Q(item));
        comboItems_[n] = row.comboItems;
      }
      if (combo->currentIndex() != row.comboSelected) {
        QSignalBlocker block(combo);
        combo->setCurrentIndex(row.comboSelected);
      }
      combo->setEnabled(row.comboEnabled);
    }
  }
  seconds_->setText(QString::number(model_.secondsLeft()));
  ok_->setEnabled(model_.okEnabled());
  ReportKeys();
}

// A key built while the dialog is already open stays hidden until it is shown explicitly, so the
// caller has to follow up with ShowKey, as Relayout does.
ShadeButton* PinPadDialog::EnsureKey(int k) {
  if (!keys_[static_cast<size_t>(k)]) BuildKey(k);
  return keys_[static_cast<size_t>(k)];
}

void PinPadDialog::ShowKey(int k, bool shown) {
  // A key never needed stays unbuilt. Qt ignores a visibility the key has
  // already, so a key that stays does not repaint.
  if (ShadeButton* key = keys_[static_cast<size_t>(k)]) key->setVisible(shown);
}

// Rows keep their places; the prompt, the key lines, the countdown and the
// buttons follow the current row's key lines.
void PinPadDialog::Relayout() {
  LayoutPlan plan = model_.layout();
  PinPadGeometry g = ComputePinPadGeometry(plan, model_.rowCount(), kBaseDpi);
  prompt_->setGeometry(ToQRect(g.prompt));
  prompt_->setText(Q(plan.prompt));
  // The first pass builds and places every key the plan shows; only then does the second change
  // visibility, so a key never appears at an old place. The second pass also hides built keys the
  // plan leaves out, which would otherwise appear together with the dialog.
  for (int k = 0; k < kKeyCount; ++k)
    if (g.keyShown[static_cast<size_t>(k)]) EnsureKey(k)->setGeometry(ToQRect(g.keys[static_cast<size_t>(k)]));
  for (int k = 0; k < kKeyCount; ++k) ShowKey(k, g.keyShown[static_cast<size_t>(k)]);
  seconds_->setGeometry(ToQRect(g.seconds));
  outMsg_->setGeometry(ToQRect(g.outMsg));
  ok_->setGeometry(ToQRect(g.ok));
  cancel_->setGeometry(ToQRect(g.cancel));
  if (size() != QSize(g.width, g.height)) setFixedSize(g.width, g.height);
  ReportKeys();
}

// The geometry is computed again from the model's present layout rather than kept, so it fits the
// current row at the time of the click. A negative result means that no row was hit.
int PinPadDialog::RowAt(const QPoint& point) const {
  PinPadGeometry g = ComputePinPadGeometry(model_.layout(), model_.rowCount(), kBaseDpi);
  return RowAtPoint(g, model_.rowCount(), point.x(), point.y());
}

// Mouse events that no child accepts end up here, so a click beside a row's control can also make
// that row current.
void PinPadDialog::mouseReleaseEvent(QMouseEvent* event) {
  int r = RowAt(event->position().toPoint());
  if (r >= 0 && r != model_.currentRow()) {
    model_.MakeCurrent(r);
    Refresh();
    Relayout();
  }
  QDialog::mouseReleaseEvent(event);
}

int PinPadDialog::CaretInCurrentEdit() const {
  const ColorEdit* edit = model_.currentRow() >= 0 ? edits_[static_cast<size_t>(model_.currentRow())] : nullptr;
  return edit ? edit->cursorPosition() : 0;
}

// Works in two stages. Focus and mouse events on a row's drop-down or edit make that row current
// and still go on to the control. Key presses are then turned into a KeyInput and judged by the
// model; returning true keeps the key from the control.
bool PinPadDialog::eventFilter(QObject* watched, QEvent* event) {
  for (int r = 0; r < kTotalRows; ++r) {
    auto n = static_cast<size_t>(r);
    // Rows without such a control hold null here, which never equals the watched object.
    if (watched != combos_[n] && watched != edits_[n]) continue;
    // Only the first key button takes the focus, so an edit may keep it
    // while a keypad row is current: a press on it makes its row current
    // again.
    bool pressedAgain = event->type() == QEvent::MouseButtonPress && r != model_.currentRow();
    if (event->type() == QEvent::FocusIn || pressedAgain) {
      model_.MakeCurrent(r);
      if (watched == edits_[n]) edits_[n]->setBackgroundColor(kCurrentRowBackground);
      Refresh();
      Relayout();
    } else if (event->type() == QEvent::FocusOut && watched == edits_[n]) {
      edits_[n]->setBackgroundColor(kRowBackground);
    }
  }
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Qt sends this event ahead of the key press itself. Judging both would count one key twice.
  if (event->type() == QEvent::ShortcutOverride) return false;
  // Control keys go to the model as KeyDown with a code, typed text as a Character: Enter becomes
  // code 13, "5" becomes the unit u'5', and Backspace becomes the character 8. Delete and
  // Backspace carry the caret, on which their effect in an edit depends.
  KeyInput input;
  int code = key->key();
  QString text = key->text();
  bool ctrl = key->modifiers() & Qt::ControlModifier;
  if (code == Qt::Key_Return || code == Qt::Key_Enter) {
    input = {KeyInput::KeyDown, 13};
  } else if (code == Qt::Key_Escape) {
    input = {KeyInput::KeyDown, 27};
  } else if (code == Qt::Key_Delete) {
    input = {KeyInput::KeyDown, 46, 0, false, CaretInCurrentEdit()};
  } else if (ctrl && code == Qt::Key_V) {
    input = {KeyInput::KeyDown, 'V', 0, true};
  } else if (code == Qt::Key_Backspace) {
    input = {KeyInput::Character, 0, 8, false, CaretInCurrentEdit()};
  } else if (!text.isEmpty() && text[0].isPrint() && !ctrl) {
    input = {KeyInput::Character, 0, text[0].unicode()};
  } else if (code == Qt::Key_Space) {
    input = {KeyInput::Character, 0, u' '};
  } else {
    // Tab and the arrows move the focus; nothing else reaches the keypad.
    bool navigation = code == Qt::Key_Tab || code == Qt::Key_Backtab || (code >= Qt::Key_Left && code <= Qt::Key_Down);
    // A text row lets the remaining keys through to its edit: Ctrl+C reaches it there, but is
    // swallowed while a keypad row is current.
    bool textRow = model_.currentType() == kRowText;
    return !(navigation || textRow);
  }
  KeyVerdict verdict = model_.FilterKey(input);
  if (verdict == KeyVerdict::Cancel) {
    reject();
    return true;
  }
  if (verdict == KeyVerdict::Swallow) return true;
  // Ctrl+V is carried out here and then swallowed, so that the edit does not paste the whole
  // clipboard a second time.
  ColorEdit* pasteInto = model_.currentRow() >= 0 ? edits_[static_cast<size_t>(model_.currentRow())] : nullptr;
  if (input.kind == KeyInput::KeyDown && input.key == 'V' && pasteInto) {
    // Paste only what fits; the customer's clipboard stays as it was.
    std::u16string allowed = model_.PasteAllowance(QApplication::clipboard()->text().toStdU16String());
    ColorEdit* edit = pasteInto;
    edit->insert(Q(allowed));
    // Reads the text back from the edit instead of assuming the insertion, since the edit's own
    // maximum length may have cut it.
    model_.EditChanged(model_.currentRow(), edit->text().toStdU16String());
    Refresh();
    return true;
  }
  // A key that reaches a key button would press it.
  return qobject_cast<ShadeButton*>(watched) != nullptr || qobject_cast<ButtonEx*>(watched) != nullptr;
}

// Gets keys that no child has used. QDialog's own handling would press the default button on
// Enter.
void PinPadDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  event->accept();  // Enter never confirms the dialog
}

void PinPadDialog::OnOk() {
  if (closing_ || !model_.okEnabled()) return;
  DialogEnd end = model_.Confirm();
  if (end == DialogEnd::Ok) {
    accept();
    return;
  }
  // Any end but Ok and Open closes the dialog as rejected. Open means the model did not accept the
  // confirmation, so the dialog stays and shows the state the model is in now.
  if (end != DialogEnd::Open) {
    reject();
    return;
  }
  Refresh();
  Relayout();
}

void PinPadDialog::OnTick() {
  if (model_.Tick()) {
    reject();
    return;
  }
  seconds_->setText(QString::number(model_.secondsLeft()));
}

void PinPadDialog::accept() {
  if (closing_) return;
  // Set before anything else, so that a watcher request still in the queue finds the dialog
  // closing and does nothing.
  closing_ = true;
  timer_.stop();
  StopKeeping();
  QDialog::accept();
}

void PinPadDialog::reject() {
  if (closing_) return;
  closing_ = true;
  timer_.stop();
  // The keeper has to go before the dialog hides, because its callback, Remap, would show the
  // window again.
  StopKeeping();
  // Cancels only while no end is recorded; an end the model has already reached, such as the
  // time-out, is kept.
  if (model_.end() == DialogEnd::Open) model_.Cancel();
  QDialog::reject();
}

// Called on the watch thread; the body runs later on the dialog's thread, and Qt drops it if the
// dialog is destroyed first. It calls done directly instead of reject, so that exec returns a code
// of its own, which BHOCommon treats as not confirmed.
void PinPadDialog::EndFromWatcher() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (closing_) return;
        closing_ = true;
        timer_.stop();
        StopKeeping();
        model_.Cancel();
        model_.MarkEnded();
        done(kEndedByWatcher);
      },
      Qt::QueuedConnection);
}

void PinPadDialog::MinimiseFromWatcher() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Suspended first, since the keeper can call Remap, which would bring the minimised window
        // back.
        if (keeper_) keeper_->Suspend();
        showMinimized();
      },
      Qt::QueuedConnection);
}

void PinPadDialog::setVisible(bool visible) {
  // A new mapping of the window must not end the modal run, which
  // QDialog's own hiding would.
  if (remapping_) {
    QWidget::setVisible(visible);  // NOLINT(bugprone-parent-virtual-call)
    return;
  }
  QDialog::setVisible(visible);
}

// The flag must cover both calls, as hide and show each go through setVisible. A closing dialog is
// left alone, or it would be shown again after its end.
void PinPadDialog::Remap() {
  if (closing_) return;
  remapping_ = true;
  hide();
  show();
  remapping_ = false;
}

void PinPadDialog::StopKeeping() { keeper_.reset(); }

void PinPadDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The dialog can be shown more than once, as Remap does, so an existing keeper is kept and none
  // is made for a closing dialog.
  if (!keeper_ && !closing_ && ActivationKeeper::Needed()) {
    keeper_ = std::make_unique<ActivationKeeper>(*this, NoticeDialog::PinPad, [this] { Remap(); });
    keeper_->Start();
  }
  raise();
  activateWindow();
  if (keys_[0]) keys_[0]->setFocus();
  QMetaObject::invokeMethod(
      this, [this] { ReportKeys(); }, Qt::QueuedConnection);
}

void PinPadDialog::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  ReportKeys();  // the window manager may place the dialog after it is shown
}

void PinPadDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The report's window line states whether the dialog is active, so a change of activation needs
  // a new report.
  if (event->type() == QEvent::ActivationChange) ReportKeys();
}

void PinPadDialog::ReportKeys() const {
#ifdef ZK_TEST_HOOKS
  // Test build only: where each key sits and what it shows, so an
  // end-to-end test can press the keys with real pointer events.
  const char* path = std::getenv("ZK_TEST_KEY_REPORT");
  if (!path || !isVisible()) return;
  // The report is written under a temporary name and then renamed, so a reader does not meet a
  // half-written file. The old report is removed first because QFile's rename does not replace an
  // existing file.
  QFile file(QString::fromLocal8Bit(path) + ".tmp");
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  QTextStream out(&file);
  auto rect = [](const QWidget* w) {
    QPoint p = w->mapToGlobal(QPoint(0, 0));
    return QString("%1 %2 %3 %4").arg(p.x()).arg(p.y()).arg(w->width()).arg(w->height());
  };
  const auto& captions = model_.keyCaptions();
  for (int k = 0; k < 39; ++k) {
    const ShadeButton* key = keys_[static_cast<size_t>(k)];
    if (!key || !key->isVisible()) continue;
    QString caption;
    if (k < 36 && captions.size() == 36) {
      std::u16string text;
      crypto::UnsealDisplayText(crypto_, model_.keypad().captionKeyChoice(k), captions[static_cast<size_t>(k)], text);
      caption = Q(text);
    } else {
      caption = k == kCorrection ? "correct" : k == kClear ? "clear" : "case";
    }
    // Each line has seven parts: kind, number, caption, then left, top, width and height on the
    // screen, as in "key 3 7 100 200 40 40". Lines without a caption put "x" in its place.
    out << "key " << k << ' ' << caption << ' ' << rect(key) << '\n';
  }
  for (int r = 0; r < model_.rowCount(); ++r) {
    auto n = static_cast<size_t>(r);
    const QWidget* w = combos_[n] && combos_[n]->isVisible() ? static_cast<QWidget*>(combos_[n])
                       : edits_[n] && edits_[n]->isVisible() ? static_cast<QWidget*>(edits_[n])
                       : fields_[n]                          ? static_cast<QWidget*>(fields_[n])
                       : edits_[n]                           ? static_cast<QWidget*>(edits_[n])
                                                             : static_cast<QWidget*>(combos_[n]);
    if (!w) continue;
    out << "row " << r << " x " << rect(w) << '\n';
  }
  out << "ok " << (ok_->isEnabled() ? 1 : 0) << " x " << rect(ok_) << '\n';
  out << "cancel 1 x " << rect(cancel_) << '\n';
  out << "window " << (isActiveWindow() ? 1 : 0) << " x " << rect(this) << '\n';
  out.flush();
  file.close();
  QFile::remove(QString::fromLocal8Bit(path));
  file.rename(QString::fromLocal8Bit(path));
#endif
}

}  // namespace zk::ui
