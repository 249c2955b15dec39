// The PIN-pad dialog without widgets: start-up, rows, layout, OK rule,
// countdown, keyboard filter, chip mode, and what the bank reads from the
// results.
#include "ui/pin_pad_model.h"

#include <gtest/gtest.h>

#include "crypto_test_support.h"
#include "ui_test_support.h"

namespace zk::ui {
namespace {

std::u16string Text(const SecureChars& chars) { return std::u16string(chars.begin(), chars.end()); }

// Plays the widgets' part by calling the model directly: key presses, row changes, edited text and
// timer ticks go in, and row states, message boxes and results are compared. Most tests begin with
// Open, which builds and starts a new model on the shared card, key and message recorder.
class PinPadTest : public testing::Test {
 protected:
  PinPadTest() : settings_(crypto::test::MakeSettings(crypto::test::SharedKeys())), crypto_(settings_) {}

  // Failing forms take the same path with another expected code. Each call replaces the model, so
  // a reference from an earlier Open must not be used afterwards.
  PinPadModel& Open(const std::u16string& form, int expected = 0) {
    // The model gets the address of this member, so the text must outlive the argument, which is
    // often a temporary.
    form_ = form;
    model_ = std::make_unique<PinPadModel>(crypto_, log_, &card_, &form_, &key_.hashText, &key_.keyText);
    EXPECT_EQ(model_->Start(), expected);
    return *model_;
  }
  // The key order is drawn anew for each dialog, so the key is looked up by the character it
  // shows. The assertion stops a press with a negative key number.
  void Type(char16_t ch) {
    int k = test::KeyShowing(crypto_, *model_, ch);
    ASSERT_GE(k, 0);
    model_->KeyPressed(k);
  }
  void TypeAll(std::u16string_view text) {
    for (char16_t c : text) Type(c);
  }

  // The model is declared last and so destroyed first, while everything it was given by reference
  // or pointer still exists.
  AgentSettings settings_;
  crypto::CryptoContext crypto_;
  CDataProcess log_;
  test::FakeCard card_;
  test::SessionKey key_;
  test::RecordingBoxes boxes_;
  std::u16string form_;
  std::unique_ptr<PinPadModel> model_;
};

// Default counts from zero, so 1 selects "222". The amount needs two digits and the PIN six, and
// the time-out is three seconds.
constexpr char16_t kThreeRows[] =
    u"<Capital>Pay</Capital><TimeOut>3</TimeOut>"
    u"<WebNode Name=\"Account\" Type=\"0\" Default=\"1\">111;222;333</WebNode>"
    u"<WebNode Name=\"Amount\" Type=\"1\" Len=\"8\" minL=\"2\"/>"
    u"<WebNode Name=\"PIN\" Type=\"4\" Len=\"12\" minL=\"6\"/>";

TEST_F(PinPadTest, ConfirmGivesResultMappedRecordAndPassword) {
  PinPadModel& m = Open(kThreeRows);
  EXPECT_EQ(m.captionText(), u"Pay");
  EXPECT_EQ(m.row(0).comboItems, (std::vector<std::u16string>{u"111", u"222", u"333"}));
  EXPECT_EQ(m.row(0).comboSelected, 1);
  EXPECT_FALSE(m.okEnabled());
  m.MakeCurrent(1);
  TypeAll(u"37");
  m.MakeCurrent(2);
  TypeAll(u"12345");
  EXPECT_FALSE(m.okEnabled());  // minL 6
  Type(u'6');
  EXPECT_TRUE(m.okEnabled());
  EXPECT_EQ(m.row(2).field.text, u"******");
  ASSERT_EQ(m.Confirm(), DialogEnd::Ok);
  // The PIN leaves the dialog only mapped and enciphered.
  EXPECT_EQ(Text(m.resultText()), u"222;;37;;;;");
  test::BankView bank = test::ReadEncResult(key_, m.encResult());
  ASSERT_EQ(bank.table.size(), 40u);
  // The expected record starts with the drop-down at row index 0, whose piece carries no text.
  std::u16string expected = u"0:;;1:";
  // A character's position in the table is its key number. Digits occupy the first ten places, so
  // one decimal digit is enough: in a table starting with "37", the entry 37 would become 01.
  for (char16_t c : std::u16string(u"37")) expected += static_cast<char16_t>(u'0' + bank.table.find(c));
  expected += u";;4:";
  for (char16_t c : std::u16string(u"123456")) expected += static_cast<char16_t>(u'0' + bank.table.find(c));
  expected += u";;";
  EXPECT_EQ(bank.record, expected);
  EXPECT_EQ(test::ReadEncPwd(key_, m.encPwd()), u"123456");
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(PinPadTest, LayoutByRowsAndType) {
  PinPadModel& m = Open(kThreeRows);
  LayoutPlan plan = m.layout();         // row 0, a drop-down
  EXPECT_EQ(plan.hiddenRowPitches, 8);  // seven unused rows and the eleventh
  EXPECT_EQ(plan.hiddenMessageLines, 2);
  EXPECT_EQ(plan.keyLines, 0);
  EXPECT_TRUE(plan.prompt.empty());
  m.MakeCurrent(2);
  plan = m.layout();
  EXPECT_EQ(plan.keyLines, 1);
  EXPECT_FALSE(plan.lettersVisible);
  EXPECT_EQ(plan.prompt, u"請使用動態鍵盤輸入");
  EXPECT_EQ(m.row(2).fieldBackground, kCurrentRowBackground);
  m.MakeCurrent(1);
  // The highlight follows the current row, so leaving the PIN row gives it back the ordinary
  // background.
  EXPECT_EQ(m.row(2).fieldBackground, kRowBackground);
  // The layout rule is called directly with the row count, the type and the read-only flag, which
  // reaches cases that the form above does not have.
  EXPECT_EQ(PlanLayout(1, u'2', false).keyLines, 3);
  EXPECT_EQ(PlanLayout(1, u'6', true).keyLines, 0);  // read-only keypad row
  EXPECT_EQ(PlanLayout(7, u'9', false).keyLines, 3);
  EXPECT_TRUE(m.row(0).comboVisible && !m.row(0).secureVisible && !m.row(0).editVisible);
  // The form has three rows, so none of the three input kinds may show at index 5.
  EXPECT_FALSE(m.row(5).comboVisible || m.row(5).secureVisible || m.row(5).editVisible);
}

TEST_F(PinPadTest, CountdownByTicks) {
  PinPadModel& m = Open(kThreeRows);
  EXPECT_EQ(m.secondsLeft(), 3);
  // Five ticks make a second. These four do not complete one, the foreign timer's call does not
  // count, and the next own tick does.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(m.Tick());
  EXPECT_FALSE(m.Tick(4100));  // other timers are ignored
  EXPECT_FALSE(m.Tick());
  EXPECT_EQ(m.secondsLeft(), 2);
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(m.Tick());
  // This is the fifteenth counted tick, three seconds at five each. Only this one returns true,
  // together with the message and the end of the dialog.
  EXPECT_TRUE(m.Tick());
  EXPECT_EQ(m.end(), DialogEnd::Cancel);
  EXPECT_EQ(boxes_.shown.back(), u"交易時間逾時，請重新執行交易 !");
  EXPECT_EQ(Open(u"<WebNode Type=\"1\"/>").secondsLeft(), kDefaultTimeOutSeconds);
}

TEST_F(PinPadTest, KeyboardFilter) {
  // Row 0, a PIN row, is current first. Row 1 is free text with room for three characters, so the
  // same keys can be judged differently.
  PinPadModel& m = Open(u"<WebNode Type=\"4\"/><WebNode Type=\"3\" Len=\"3\" minL=\"2\"/>");
  using K = KeyInput;
  EXPECT_EQ(m.FilterKey({K::KeyDown, 13}), KeyVerdict::Swallow);
  // Enter arrives both as a key and as a character, and both forms must be swallowed.
  EXPECT_EQ(m.FilterKey({K::Character, 0, 13}), KeyVerdict::Swallow);
  EXPECT_EQ(m.FilterKey({K::KeyDown, 27}), KeyVerdict::Cancel);
  EXPECT_EQ(m.FilterKey({K::Character, 0, u'5'}), KeyVerdict::Swallow);  // PIN row: no computer keyboard
  EXPECT_EQ(m.FilterKey({K::KeyDown, 'V', 0, true}), KeyVerdict::Swallow);
  m.MakeCurrent(1);
  EXPECT_EQ(m.FilterKey({K::Character, 0, u'a'}), KeyVerdict::Pass);
  m.EditChanged(1, u"abc");
  EXPECT_EQ(m.FilterKey({K::Character, 0, u'd'}), KeyVerdict::Swallow);  // full
  // Backspace must pass in a full row, or the customer could not shorten the text.
  EXPECT_EQ(m.FilterKey({K::Character, 0, 8}), KeyVerdict::Pass);
  EXPECT_EQ(m.PasteAllowance(u"xyz"), u"");
  m.EditChanged(1, u"a");
  // One of three places is taken, so two characters of the pasted text fit and the rest is cut
  // off. With a full row nothing was allowed.
  EXPECT_EQ(m.PasteAllowance(u"xyz"), u"xy");
  EXPECT_EQ(m.FilterKey({K::KeyDown, 'V', 0, true}), KeyVerdict::Pass);
}

TEST_F(PinPadTest, OkRuleForFreeTextRows) {
  PinPadModel& m = Open(u"<WebNode Type=\"3\" minL=\"2\"/>");
  EXPECT_FALSE(m.okEnabled());
  m.EditChanged(0, u"ab");
  EXPECT_TRUE(m.okEnabled());
  m.MakeCurrent(0);
  // The check judges the text as it will be after the key: "ab" less one is below minL 2, while
  // one more character makes three. The stored text itself does not change.
  m.EvaluateOk(0, OkTrigger::Backspace);  // "ab" about to lose a character
  EXPECT_FALSE(m.okEnabled());
  m.EvaluateOk(0, OkTrigger::Character);
  EXPECT_TRUE(m.okEnabled());
}

// A key that changes nothing in a free-text row leaves the row judged on its
// text; nothing re-evaluates afterwards, so a lenient guess would stand.
TEST_F(PinPadTest, KeysThatChangeNothingLeaveTheRowAsItIs) {
  using K = KeyInput;
  struct Case {
    std::u16string text;
    KeyInput key;
    bool ok;
  } cases[] = {
      {u"abc", {K::KeyDown, 46, 0, false, 3}, false},       // Delete at the end
      {u"abcdef", {K::KeyDown, 46, 0, false, 6}, true},     // Delete at the end, enough text
      {u"abcdef", {K::KeyDown, 46, 0, false, 2}, false},    // Delete inside: one character fewer
      {u"abcdefg", {K::KeyDown, 46, 0, false, 2}, true},    //   and still enough
      {u"abcdef", {K::Character, 0, 8, false, 0}, true},    // backspace at the start
      {u"abcdef", {K::Character, 0, 8, false, 6}, false},   // backspace at the end
      {u"abcde", {K::Character, 0, u'f', false, 5}, true},  // the sixth character
      {u"abcd", {K::Character, 0, u'e', false, 4}, false},  //   the fifth
  };
  // Len 8 is longer than every text in the table, so no case is decided by a full row.
  PinPadModel& m = Open(u"<WebNode Type=\"3\" Len=\"8\" minL=\"6\"/>");
  m.MakeCurrent(0);
  for (const Case& c : cases) {
    m.EditChanged(0, c.text);
    // The row's text is set first, then the key is filtered. The filter updates OK for the text
    // expected after the key, using the caret position in the last field.
    m.FilterKey(c.key);
    EXPECT_EQ(m.okEnabled(), c.ok) << "text " << c.text.size() << " key " << c.key.key << " ch "
                                   << static_cast<int>(c.key.ch) << " caret " << c.key.caret;
  }
  // A character that a full row swallows adds nothing, also where minL is
  // longer than the row may grow.
  PinPadModel& full = Open(u"<WebNode Type=\"3\" Len=\"3\" minL=\"5\"/>");
  full.MakeCurrent(0);
  full.EditChanged(0, u"abc");
  EXPECT_EQ(full.FilterKey({K::Character, 0, u'd'}), KeyVerdict::Swallow);
  EXPECT_FALSE(full.okEnabled());
}

// The password and the clear-data record leave the dialog only enciphered;
// when that fails, nothing of the dialog may pass for a confirmed result.
TEST_F(PinPadTest, ResultsThatCannotBeEncipheredEndTheDialogUnconfirmed) {
  card_.readers = {{u"Reader B 00 01", true, true, u"0123456789012345;"}};
  struct Case {
    const char16_t* form;
    // Minus one marks a form without a PIN row, where nothing has to be typed.
    int pinRow;
  } cases[] = {
      {u"<WebNode Type=\"3\" Default=\"note\"/><WebNode Type=\"1\" Default=\"42\"/>", -1},  // the record
      {kThreeRows, 2},                                                                      // the password
      {u"<ChipFlag>1</ChipFlag><WebNode Type=\"0\"/><WebNode Type=\"0\"/><WebNode Type=\"4\" minL=\"6\"/>", 2},
  };
  for (const Case& c : cases) {
    PinPadModel& m = Open(c.form);
    if (c.pinRow >= 0) {
      m.MakeCurrent(c.pinRow);
      TypeAll(u"123456");
    }
    // Comparing pointers is enough, because the table holds the address of kThreeRows itself.
    if (c.form == kThreeRows) {
      m.MakeCurrent(1);
      TypeAll(u"50");
    }
    // OK must be available before the key is spoilt, so that the failure below comes from
    // enciphering and not from an incomplete form.
    ASSERT_TRUE(m.okEnabled());
    const std::u16string hash = key_.hashText;
    // The model holds a pointer to this text, so a change made after Start still reaches it at
    // Confirm.
    key_.hashText[0] = key_.hashText[0] == u'0' ? u'1' : u'0';  // the session key no longer matches its hash
    boxes_.shown.clear();
    card_.verifiedOn.clear();
    EXPECT_EQ(m.Confirm(), DialogEnd::Failed);
    // Restored so that the next case can start with a matching key.
    key_.hashText = hash;
    EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{u"加密資料錯誤"});  // told once
    EXPECT_TRUE(m.resultText().empty());
    EXPECT_TRUE(m.encPwd().empty());
    EXPECT_TRUE(card_.verifiedOn.empty());  // no PIN try spent on a dialog that cannot answer
    // The hash is correct again, yet the answer stays the same: a failed end is final and a second
    // attempt does not revive the dialog.
    EXPECT_EQ(m.Confirm(), DialogEnd::Failed);
  }
}

TEST_F(PinPadTest, DefaultsAndEncipheredLists) {
  // The list holds a space and a non-ASCII character, which must both survive deciphering and
  // splitting.
  std::u16string list = key_.Encipher(u"A 1;乙");
  PinPadModel& m = Open(u"<WebNode Type=\"0\" Ciph=\"1\" Default=\"1\">" + list +
                        u"</WebNode><WebNode Type=\"1\" Default=\"0042\"/><WebNode Type=\"3\" Ciph=\"1\" Default=\"" +
                        key_.Encipher(u"note") + u"\"/>");
  EXPECT_EQ(m.row(0).comboItems, (std::vector<std::u16string>{u"A 1", u"乙"}));
  EXPECT_EQ(m.row(2).editText, u"note");
  ASSERT_EQ(m.Confirm(), DialogEnd::Ok);
  // The preset digits keep their leading zeros, so the row is treated as text and not as a number.
  EXPECT_EQ(Text(m.resultText()), u"乙;;0042;;note;;");

  // A letter in a digit row's default stops the start, and the message counts rows from one.
  Open(u"<WebNode Type=\"1\" Default=\"12a\"/>", -1);
  EXPECT_EQ(boxes_.shown.back(), u"第1項之預設值錯誤");
  Open(u"<WebNode Type=\"0\" Ciph=\"1\">ABC</WebNode>", -1);
  EXPECT_EQ(boxes_.shown.back(), u"獲取XML下拉選單資料失敗");
  // An enciphered list that is missing altogether gets a different message from one that cannot be
  // deciphered.
  Open(u"<WebNode Type=\"0\" Ciph=\"1\"/>", -1);
  EXPECT_EQ(boxes_.shown.back(), u"無XML下拉選單資料");
  // A form without rows still starts, whereas an empty text is refused.
  Open(u"<Title>no rows</Title>", 0);
  Open(u"", -1);
  EXPECT_EQ(boxes_.shown.back(), u"請確認正確XML資料");
}

TEST_F(PinPadTest, ChipModeChoosesTheHomeBankReaderAndChecksThePin) {
  // Only the second reader holds a card, and it is the home bank's, so index 1 must be preselected
  // and its account loaded.
  card_.readers = {{u"Reader A 00 00", false, false, u""}, {u"Reader B 00 01", true, true, u"0123456789012345;"}};
  PinPadModel& m =
      Open(u"<ChipFlag>1</ChipFlag><WebNode Type=\"0\"/><WebNode Type=\"0\"/><WebNode Type=\"4\" minL=\"6\"/>");
  EXPECT_EQ(m.row(0).comboItems, (std::vector<std::u16string>{u"Reader A 00 00", u"Reader B 00 01"}));
  EXPECT_EQ(m.row(0).comboSelected, 1);
  EXPECT_EQ(m.row(1).comboItems, std::vector<std::u16string>{u"0123456789012345"});
  EXPECT_EQ(m.row(1).comboSelected, 0);
  m.MakeCurrent(2);
  TypeAll(u"654321");
  EXPECT_EQ(m.Confirm(), DialogEnd::Open);  // wrong PIN: the customer tries again
  // Only the fixed beginning of the message is compared, and whatever follows those ten characters
  // is left open.
  EXPECT_EQ(boxes_.shown.back().substr(0, 10), u"卡片密碼輸入有誤! ");
  // The wrong PIN stays in the row after the failed check. Without clearing, the new digits would
  // be added behind it.
  m.ClearPressed();
  TypeAll(u"123456");
  EXPECT_EQ(m.Confirm(), DialogEnd::Ok);
  EXPECT_EQ(card_.verifiedOn.back(), u"Reader B 00 01");
  EXPECT_EQ(Text(m.resultText()), u"Reader B 00 01;;0123456789012345;;;;");

  // Taking the card away affects the next dialog, which reads the readers again when it starts.
  card_.readers[1].card = false;  // no card anywhere: the message becomes the list
  PinPadModel& none = Open(u"<ChipFlag>1</ChipFlag><WebNode Type=\"0\"/><WebNode Type=\"0\"/>");
  EXPECT_EQ(none.row(1).comboItems, std::vector<std::u16string>{u"請將卡片正確置於Reader A 00 00讀卡機"});
  card_.listFails = true;
  Open(u"<ChipFlag>1</ChipFlag><WebNode Type=\"0\"/>", -1);
  EXPECT_EQ(boxes_.shown.back(), u"無法獲取讀卡機名稱");
}

TEST_F(PinPadTest, CancelWipes) {
  PinPadModel& m = Open(kThreeRows);
  m.MakeCurrent(2);
  TypeAll(u"1234");
  m.Cancel();
  EXPECT_EQ(m.end(), DialogEnd::Cancel);
  // Cancelling also removes the captions and the stars shown, not just the stored entry.
  EXPECT_TRUE(m.keyCaptions().empty());
  EXPECT_TRUE(m.row(2).field.text.empty());
  m.KeyPressed(0);  // nothing after the end
  // Confirm cannot turn a cancelled dialog into a confirmed one; it returns the end already
  // reached and gives no result.
  EXPECT_EQ(m.Confirm(), DialogEnd::Cancel);
  EXPECT_TRUE(m.resultText().empty());
}

TEST_F(PinPadTest, Placement) {
  PinPadModel& m = Open(u"<XOffset>12</XOffset><YOffset>3</YOffset><WebNode Type=\"1\"/>");
  // An offset of 12 counts as 10 and gives 1000, while 3 gives 300 below, so one step is 100
  // pixels for the size passed here.
  EXPECT_EQ(m.placedLeft(1500), 1000);  // limited to 10
  EXPECT_EQ(m.placedTop(1500), 300);
}

}  // namespace
}  // namespace zk::ui
