// The PIN pad's widgets under the offscreen platform: clicks on the key
// buttons, the layout by row count, the keyboard, what accessibility shows,
// the fonts, the watcher's end, and BHOCommon's codes.
#include "ui/pin_pad_dialog.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <thread>

#include "crypto/key_table.h"
#include "crypto_test_support.h"
#include "ui/pin_pad.h"
#include "ui_test_support.h"

// Font caches of fontconfig and FreeType live until the process ends.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer finds this function by its name and C linkage, and reads one pattern per line.
// Leaks whose stack passes through a matching library are then not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libfreetype.so\n"; }
// NOLINTEND(bugprone-reserved-identifier)

namespace zk::ui {
namespace {

using namespace pin_pad_geometry;

// Row 0 is a drop-down with its first account preselected, row 1 takes up to eight digits and row
// 2 is a PIN of 6 to 12. OK therefore needs at least one amount digit and six PIN digits.
constexpr char16_t kForm[] =
    u"<Capital>網路銀行</Capital><Title>請輸入密碼</Title><TimeOut>120</TimeOut>"
    u"<WebNode Name=\"轉出帳號\" Type=\"0\" Default=\"0\">0123456789012345;1111222233334444</WebNode>"
    u"<WebNode Name=\"金額\" Type=\"1\" Len=\"8\" minL=\"1\"/>"
    u"<WebNode Name=\"晶片卡密碼\" Type=\"4\" Len=\"12\" minL=\"6\"/>";

// Both rows take letters as well as digits, so all three key lines are shown from the start.
constexpr char16_t kAlnumForm[] =
    u"<Title>請輸入網路銀行密碼</Title>"
    u"<WebNode Name=\"使用者代號\" Type=\"2\" Len=\"10\" minL=\"6\"/>"
    u"<WebNode Name=\"密碼\" Type=\"6\" Len=\"16\" minL=\"6\"/>";

// Each test opens a form, acts on the real widgets and then compares what they show with what the
// model holds. The key order is random for each dialog, so characters are typed by looking up the
// key that shows them.
class PinPadDialogTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The platform must be chosen before QApplication is constructed, because Qt loads its
    // platform plugin there. The last argument 0 keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ASSERT_TRUE(EnsureGuiApplicationForTests());
  }
  static bool EnsureGuiApplicationForTests() {
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals of this call.
    static int argc = 1;
    static char name[] = "zk_ui_widget_tests";
    static char* argv[] = {name, nullptr};
    // A process may have only one application object. It is created on first use and stays alive
    // until the process ends.
    if (!QApplication::instance()) new QApplication(argc, argv);
    InstallDialogFonts();
    return true;
  }

  PinPadDialogTest() : settings_(crypto::test::MakeSettings(crypto::test::SharedKeys())), crypto_(settings_) {}

  PinPadDialog& Open(const std::u16string& form, DialogCard* card = nullptr) {
    // The old dialog refers to the old model, so it must go before model_ is replaced. References
    // returned by an earlier Open are invalid from here on.
    dialog_.reset();
    // The model receives the address of this text, so it is kept in a member; the argument may be
    // a temporary.
    form_ = form;
    model_ = std::make_unique<PinPadModel>(crypto_, log_, card, &form_, &key_.hashText, &key_.keyText);
    EXPECT_EQ(model_->Start(), 0);
    dialog_ = std::make_unique<PinPadDialog>(*model_, crypto_);
    dialog_->show();
    return *dialog_;
  }
  void Click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  // Unseals the field's text with the display key the model uses now. It suits rows that show
  // sealed characters; masked rows hold plain stars and are compared directly.
  std::u16string Shown(const SecureStatic* field) {
    std::u16string shown;
    EXPECT_EQ(crypto::UnsealDisplayText(crypto_, model_->keypad().displayKeyChoice(), field->windowText(), shown), 0);
    return shown;
  }
  // A null widget counts as hidden, because some widgets are not built until a row needs them.
  static bool Hidden(const QWidget* w) { return w == nullptr || !w->isVisible(); }
  // Looks up the key that shows ch at this moment, in the current case. The visibility check keeps
  // a test from using a letter key that the current row does not offer.
  void Type(char16_t ch) {
    int k = test::KeyShowing(crypto_, *model_, ch);
    ASSERT_GE(k, 0);
    ASSERT_TRUE(dialog_->key(k)->isVisible());
    Click(dialog_->key(k));
  }

  AgentSettings settings_;
  crypto::CryptoContext crypto_;
  CDataProcess log_;
  test::SessionKey key_;
  test::RecordingBoxes boxes_;
  std::u16string form_;
  // Members are destroyed in reverse order, so the dialog goes before the model, and the model
  // before the form text, key, log and crypto context it was given.
  std::unique_ptr<PinPadModel> model_;
  std::unique_ptr<PinPadDialog> dialog_;
};

TEST_F(PinPadDialogTest, ClicksOnTheKeysFillTheRowsAndOkCloses) {
  PinPadDialog& d = Open(kForm);
  EXPECT_EQ(d.windowTitle(), QString::fromUtf16(u"網路銀行"));
  EXPECT_FALSE(d.okButton()->isEnabled());
  // Row 0 is current when the dialog opens, so the click moves the keypad to the amount row first.
  Click(d.field(1));
  for (char16_t c : std::u16string(u"500")) Type(c);
  Click(d.field(2));
  for (char16_t c : std::u16string(u"123456")) Type(c);
  EXPECT_EQ(d.field(2)->windowText(), u"******");
  Click(d.key(36));  // 更正
  // Five characters are left, one below the row's minL of 6, which turns OK off until another
  // digit is typed.
  EXPECT_EQ(d.field(2)->windowText(), u"*****");
  EXPECT_FALSE(d.okButton()->isEnabled());
  Type(u'6');
  ASSERT_TRUE(d.okButton()->isEnabled());
  Click(d.okButton());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // Each row ends with ";;". The PIN row contributes only its separator, and the PIN itself is
  // found in encPwd alone.
  EXPECT_EQ(std::u16string(model_->resultText().begin(), model_->resultText().end()), u"0123456789012345;;500;;;;");
  EXPECT_EQ(test::ReadEncPwd(key_, model_->encPwd()), u"123456");
}

TEST_F(PinPadDialogTest, LayoutShrinksByRowsAndKeyLines) {
  PinPadDialog& d = Open(kForm);
  // Three rows: eight row pitches and two message lines shorter; a
  // drop-down row shows no keys.
  EXPECT_EQ(d.height(), kResourceHeight - 8 * kRowPitch - 2 * kMessageLinePitch - 3 * kKeyLinePitch);
  EXPECT_FALSE(d.key(0)->isVisible());
  Click(d.field(2));
  // The PIN row needs only the digit line, so two of the three key lines stay hidden instead of
  // three.
  EXPECT_EQ(d.height(), kResourceHeight - 8 * kRowPitch - 2 * kMessageLinePitch - 2 * kKeyLinePitch);
  EXPECT_TRUE(d.key(0)->isVisible());
  EXPECT_TRUE(Hidden(d.key(10)));
  // This destroys the dialog that d refers to, so the following checks go through dialog_.
  Open(kAlnumForm);
  // With two rows one more row pitch is hidden than with three, and since all key lines are in use
  // none is subtracted.
  EXPECT_EQ(dialog_->height(), kResourceHeight - 9 * kRowPitch - 2 * kMessageLinePitch);
  EXPECT_TRUE(dialog_->key(10)->isVisible());
}

TEST_F(PinPadDialogTest, EnterDoesNothingAndTheComputerKeyboardCannotTypeAPin) {
  PinPadDialog& d = Open(kForm);
  Click(d.field(2));
  for (char16_t c : std::u16string(u"123456")) Type(c);
  // The keystrokes go straight to a key button, where Space would press an ordinary Qt button and
  // add a digit.
  QTest::keyClicks(d.key(0), "987");
  QTest::keyClick(d.key(0), Qt::Key_Space);
  QTest::keyClick(&d, Qt::Key_Return);
  QTest::keyClick(d.key(0), Qt::Key_Enter);
  EXPECT_TRUE(d.isVisible());
  // A new dialog's result is 0, which is also the value of QDialog::Rejected, so it is the
  // visibility check that shows the dialog is still open.
  EXPECT_EQ(d.result(), 0);
  EXPECT_EQ(d.field(2)->windowText(), u"******");
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(model_->end(), DialogEnd::Cancel);
}

// The key buttons take no focus, so the free-text row's edit keeps it while
// the customer uses a keypad row; a click on the edit must bring the
// keyboard back to it (and Delete at the end of its text leaves OK off).
TEST_F(PinPadDialogTest, AFreeTextRowTakesTheKeyboardAgainAfterTheKeypad) {
  PinPadDialog& d = Open(u"<WebNode Type=\"3\" Len=\"20\" minL=\"6\"/><WebNode Type=\"1\" minL=\"1\"/>");
  // A widget reports focus only in an active window, so the test waits for activation before it
  // relies on hasFocus.
  d.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  d.edit(0)->setFocus();
  Click(d.field(1));
  Click(d.key(1));
  ASSERT_EQ(model_->currentRow(), 1);
  // This is the situation under test: the keypad row is current while the edit still has focus, so
  // a click on the edit brings no focus change that could switch the row.
  ASSERT_TRUE(d.edit(0)->hasFocus());
  Click(d.edit(0));
  EXPECT_EQ(model_->currentRow(), 0);
  QTest::keyClicks(d.edit(0), "abc");
  QTest::keyClick(d.edit(0), Qt::Key_Delete);
  Click(d.field(1));
  EXPECT_EQ(model_->row(0).editText, u"abc");
  // Row 1 already has its one digit, so it is the three characters of row 0, below minL 6, that
  // keep OK off.
  EXPECT_FALSE(d.okButton()->isEnabled());
}

TEST_F(PinPadDialogTest, AccessibilityShowsNoClearDigit) {
  PinPadDialog& d = Open(kForm);
  Click(d.field(1));
  for (char16_t c : std::u16string(u"4711")) Type(c);
  // The number of keys is a parameter because letter keys may not exist yet while a form shows
  // digits only.
  auto keysShowNoCaption = [this](const PinPadDialog& dialog, int keys) {
    auto chars = test::CaptionCharacters(crypto_, *model_);
    for (int k = 0; k < keys; ++k) {
      ASSERT_NE(dialog.key(k), nullptr) << k;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(dialog.key(k));
      ASSERT_NE(a, nullptr);
      QString name = a->text(QAccessible::Name);
      EXPECT_EQ(name.size(), 12);  // base64 of the sealed caption
      EXPECT_NE(name, QString(QChar(chars[static_cast<size_t>(k)])));
      // The button's own text stays empty, so the clear caption cannot be read from that property
      // either.
      EXPECT_TRUE(dialog.key(k)->text().isEmpty());
    }
  };
  keysShowNoCaption(d, 10);  // this form's rows take digits only
  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(d.field(1));
  ASSERT_NE(field, nullptr);
  // Name and value are joined so that a clear digit in either would be found. The joined text must
  // equal the sealed window text, which unseals to the typed digits.
  QString value = field->text(QAccessible::Name) + field->text(QAccessible::Value);
  EXPECT_FALSE(value.contains("4711"));
  EXPECT_EQ(value.toStdU16String(), d.field(1)->windowText());
  std::u16string shown;
  ASSERT_EQ(crypto::UnsealDisplayText(crypto_, model_->keypad().displayKeyChoice(), d.field(1)->windowText(), shown),
            0);
  EXPECT_EQ(shown, u"4711");
  EXPECT_EQ(d.field(1)->contextMenuPolicy(), Qt::NoContextMenu);
  EXPECT_FALSE(d.field(1)->testAttribute(Qt::WA_InputMethodEnabled));
  Open(kAlnumForm);
  keysShowNoCaption(*dialog_, 36);
}

// The letter lines' keys are built the first time a row shows them; they
// must then behave as if they had always been there.
TEST_F(PinPadDialogTest, LetterKeysFollowTheCurrentRowOnceBuilt) {
  PinPadDialog& d = Open(
      u"<WebNode Name=\"金額\" Type=\"1\" Len=\"8\" minL=\"1\"/>"
      u"<WebNode Name=\"使用者代號\" Type=\"2\" Len=\"10\" minL=\"2\"/>");
  // Two rows hide nine row pitches. The digit row also hides two key lines, and the alphanumeric
  // row none.
  const int digitLine = kResourceHeight - 9 * kRowPitch - 2 * kMessageLinePitch - 2 * kKeyLinePitch;
  const int threeLines = kResourceHeight - 9 * kRowPitch - 2 * kMessageLinePitch;
  EXPECT_EQ(d.height(), digitLine);
  // The letter keys may be missing or merely invisible here, and Hidden accepts both.
  for (int k = 10; k < 36; ++k) EXPECT_TRUE(Hidden(d.key(k))) << k;
  EXPECT_TRUE(Hidden(d.key(38)));
  Type(u'5');
  Click(d.field(1));
  EXPECT_EQ(d.height(), threeLines);
  for (int k = 0; k < 39; ++k) {
    ASSERT_NE(d.key(k), nullptr) << k;
    EXPECT_TRUE(d.key(k)->isVisible()) << k;
  }
  EXPECT_EQ(d.key(10)->y() - d.key(0)->y(), kKeyLinePitch);
  // Keys 10 to 22 form the second line and key 23 starts the third, each one pitch below the line
  // before.
  EXPECT_EQ(d.key(23)->y() - d.key(10)->y(), kKeyLinePitch);
  EXPECT_EQ(d.key(38)->y(), d.key(23)->y());
  // QRect::right() is the last column inside the rectangle, so 1 is added to get the edge that
  // must meet the margin.
  EXPECT_EQ(d.key(38)->geometry().right() + 1, kWidth - kMargin);
  for (char16_t c : std::u16string(u"ZY8")) Type(c);
  Click(d.key(38));  // 大/小寫 recaptions the new keys too
  Type(u'n');
  // The case key affects only later presses: the Z and Y typed before it stay upper case, and the
  // n after it is lower case.
  EXPECT_EQ(Shown(d.field(1)), u"ZY8n");
  Click(d.field(0));
  EXPECT_EQ(d.height(), digitLine);
  EXPECT_TRUE(Hidden(d.key(10)));
  EXPECT_TRUE(Hidden(d.key(38)));
  Type(u'0');
  // The 5 typed before the letter keys were built is still in the row, and the new digit is added
  // behind it.
  EXPECT_EQ(Shown(d.field(0)), u"50");
  ASSERT_TRUE(d.okButton()->isEnabled());
  Click(d.okButton());
  EXPECT_EQ(std::u16string(model_->resultText().begin(), model_->resultText().end()), u"50;;ZY8n;;");
}

// Chip mode: the reader and account rows are drop-downs from the first
// moment, and choosing another reader reloads the account drop-down.
TEST_F(PinPadDialogTest, ChipModeDropDownsFollowTheChosenReader) {
  test::FakeCard card;
  // Both readers hold a card, but only the second has the home bank's. Each account list ends with
  // a semicolon, which must not produce an empty entry.
  card.readers = {{u"Reader A 00 00", true, false, u"1111222233334444;"},
                  {u"Reader B 00 01", true, true, u"0123456789012345;5555666677778888;"}};
  PinPadDialog& d = Open(
      u"<ChipFlag>1</ChipFlag><WebNode Name=\"讀卡機\" Type=\"0\"/><WebNode Name=\"帳號\" Type=\"0\"/>"
      u"<WebNode Name=\"晶片卡密碼\" Type=\"4\" Len=\"12\" minL=\"6\"/>",
      &card);
  auto items = [](const QComboBox* combo) {
    QStringList list;
    for (int i = 0; i < combo->count(); ++i) list << combo->itemText(i);
    return list;
  };
  ASSERT_NE(d.combo(0), nullptr);
  ASSERT_NE(d.combo(1), nullptr);
  ASSERT_NE(d.field(2), nullptr);
  EXPECT_TRUE(d.combo(0)->isVisible());
  EXPECT_TRUE(d.combo(1)->isVisible());
  EXPECT_TRUE(d.field(2)->isVisible());
  for (int r = 0; r < 2; ++r) EXPECT_TRUE(Hidden(d.field(r)) && Hidden(d.edit(r)));
  EXPECT_TRUE(Hidden(d.combo(2)) && Hidden(d.edit(2)));
  EXPECT_EQ(items(d.combo(0)), (QStringList{"Reader A 00 00", "Reader B 00 01"}));
  EXPECT_EQ(d.combo(0)->currentIndex(), 1);  // the home bank's card
  EXPECT_EQ(items(d.combo(1)), (QStringList{"0123456789012345", "5555666677778888"}));
  EXPECT_EQ(d.combo(1)->currentIndex(), 0);
  // The choice is changed through the widget, so the test covers the path from the drop-down to
  // the model and back to the account list.
  QTest::keyClick(d.combo(0), Qt::Key_Up);
  EXPECT_EQ(d.combo(0)->currentIndex(), 0);
  EXPECT_EQ(items(d.combo(1)), QStringList{"1111222233334444"});
  EXPECT_EQ(d.combo(1)->currentIndex(), 0);
  EXPECT_EQ(d.height(), kResourceHeight - 8 * kRowPitch - 2 * kMessageLinePitch - 3 * kKeyLinePitch);
  Click(d.field(2));
  for (char16_t c : std::u16string(u"123456")) Type(c);
  ASSERT_TRUE(d.okButton()->isEnabled());
  Click(d.okButton());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  ASSERT_FALSE(card.verifiedOn.empty());
  // The PIN is checked on the reader chosen last, not on the one preselected at the start.
  EXPECT_EQ(card.verifiedOn.back(), u"Reader A 00 00");
  EXPECT_EQ(std::u16string(model_->resultText().begin(), model_->resultText().end()),
            u"Reader A 00 00;;1111222233334444;;;;");
}

TEST_F(PinPadDialogTest, CaptionGlyphsExistInTheDialogFont) {
  std::u16string texts = std::u16string(u"更正清除大/小寫確定取消請使用動態鍵盤輸入歡迎蒞臨銀行網路秒後交易") + kForm;
  for (const QFont& font : {DialogFont(20, 700), DialogFont(14, 700), DialogPointFont(9, false)}) {
    QFontMetrics metrics(font);
    // Each UTF-16 unit is tested as a whole code point. That holds for the characters used here;
    // one outside the Basic Multilingual Plane would arrive as two surrogates and fail.
    for (char16_t c : texts) {
      if (c < 0x80) continue;
      EXPECT_TRUE(metrics.inFontUcs4(c)) << std::hex << static_cast<int>(c) << " missing in "
                                         << font.family().toStdString();
    }
  }
}

TEST_F(PinPadDialogTest, WatcherEndsTheDialogFromAnotherThread) {
  PinPadDialog& d = Open(kForm);
  // The delay gives exec() time to start its event loop. The dialog is then ended from a thread
  // that does not own its widgets.
  std::thread watcher([&d] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    d.EndFromWatcher();
  });
  QTimer::singleShot(5000, &d, [&d] { d.reject(); });  // a hang fails instead of stalling
  int result = d.exec();
  watcher.join();
  // The fallback timer would give QDialog::Rejected, so this value proves that the watcher's call
  // ended the loop.
  EXPECT_EQ(result, kEndedByWatcher);
  EXPECT_EQ(model_->end(), DialogEnd::Ended);
}

TEST_F(PinPadDialogTest, BhoCommonCodes) {
  PinPadEnvironment env{crypto_, log_, nullptr, nullptr, {}};
  PinPadOutputs out;
  std::u16string form = kForm;
  std::u16string eight;
  for (int i = 0; i < 8; ++i) eight += u"<WebNode Type=\"1\"/>";
  EXPECT_EQ(BHOCommon(env, nullptr, &key_.hashText, &key_.keyText, out), kBhoNoForm);
  EXPECT_EQ(BHOCommon(env, &eight, &key_.hashText, &key_.keyText, out), kBhoBadRowCount);
  // The hash is too short to be used, and this is reported with a code of its own, different from
  // a dialog that was not confirmed.
  std::u16string shortHash = u"00";
  EXPECT_EQ(BHOCommon(env, &form, &shortHash, &key_.keyText, out), kBhoBadKeyParameters);
  // Esc on the open dialog.
  QTimer::singleShot(100, [] {
    // BHOCommon blocks while its dialog is open, so the key press is queued beforehand and runs
    // inside the dialog's own event loop.
    if (QWidget* w = QApplication::activeModalWidget()) QTest::keyClick(w, Qt::Key_Escape);
  });
  EXPECT_EQ(BHOCommon(env, &form, &key_.hashText, &key_.keyText, out), kBhoNotConfirmed);
  EXPECT_TRUE(out.resultText.empty());

  // OK with results that cannot be enciphered: the key text no longer
  // matches its hash by the time OK is pressed.
  std::u16string note = u"<WebNode Type=\"3\" Default=\"note\"/>";
  // A copy is altered, so the fixture's key stays intact. BHOCommon gets the copy's address and
  // therefore sees the change made while the dialog is open.
  std::u16string hash = key_.hashText;
  QTimer::singleShot(100, [&hash] {
    auto* d = qobject_cast<PinPadDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    // Replaces the first hex digit by a different one whatever it was: '0' becomes '1' and
    // anything else becomes '0'.
    hash[0] = hash[0] == u'0' ? u'1' : u'0';
    // The only row has a default text, so OK can be clicked without typing anything.
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  QTimer watchdog;  // a hang fails instead of stalling; gone with the test
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    if (auto* d = qobject_cast<PinPadDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  watchdog.start(5000);
  EXPECT_EQ(BHOCommon(env, &note, &hash, &key_.keyText, out), kBhoNotConfirmed);
  EXPECT_TRUE(out.resultText.empty() && out.encResultHex.empty() && out.encPwd.empty());
  // The recorder covers the whole test, so a single entry also shows that the earlier calls raised
  // no message box.
  EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{u"加密資料錯誤"});
}

TEST_F(PinPadDialogTest, ScalesWithTheScreen) {
  PinPadDialog& d = Open(kForm);
  const char* expected = std::getenv("ZK_EXPECT_DPR");
  // Without the variable the test expects a ratio of 1. Runs at another screen scale must set it
  // to that scale.
  qreal dpr = expected ? std::atof(expected) : 1.0;
  EXPECT_EQ(d.devicePixelRatio(), dpr);
  QPixmap picture = d.grab();
  EXPECT_EQ(picture.size(), d.size() * dpr);  // drawn at the screen's resolution, laid out in logical pixels
}

TEST_F(PinPadDialogTest, RenderPictures) {
  const char* dir = std::getenv("ZK_RENDER_DIR");
  // This test writes pictures to look at and compares nothing, so it is skipped unless a target
  // directory is given.
  if (!dir) GTEST_SKIP() << "ZK_RENDER_DIR not set";
  PinPadDialog& d = Open(kForm);
  Click(d.field(2));
  for (char16_t c : std::u16string(u"1234")) Type(c);
  d.grab().save(QString::fromLocal8Bit(dir) + "/pin-pad.png");
  // The first picture is saved before this call, because it destroys the dialog that d refers to.
  Open(kAlnumForm);
  Click(dialog_->field(0));
  for (char16_t c : std::u16string(u"ZYN88")) Type(c);
  dialog_->grab().save(QString::fromLocal8Bit(dir) + "/pin-pad-alphanumeric.png");
}

}  // namespace
}  // namespace zk::ui
