// The randomised keypad and its entry stores with a known mapping table.
#include "ui/keypad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "crypto/key_table.h"
#include "crypto_test_support.h"
#include "ui_test_support.h"

namespace zk::ui {
namespace {

std::u16string Text(const SecureChars& chars) { return std::u16string(chars.begin(), chars.end()); }

// Digits 3, 7, 0, 1, 2, 4, 5, 6, 8, 9; letters Z, A, B, ... Y.
std::vector<uint8_t> KnownTable() {
  // The index is the key and the value what it shows. Digits are stored as the numbers 0 to 9,
  // letters as character codes, so key 0 shows 3 and key 10 shows Z.
  std::vector<uint8_t> t = {3, 7, 0, 1, 2, 4, 5, 6, 8, 9, 'Z'};
  // Stopping before Z gives 25 letters; with the ten digits and the Z already placed, that fills
  // 36 keys.
  for (char c = 'A'; c < 'Z'; ++c) t.push_back(static_cast<uint8_t>(c));
  t.resize(kMappingTableBytes, 0);
  return t;
}

// Every test starts with an empty store and a keypad whose mapping is known, so the character
// behind each key can be predicted. The members are constructed in the order declared, and each is
// built from the one before it: settings, context, keypad.
class KeypadTest : public testing::Test {
 protected:
  KeypadTest() : settings_(crypto::test::MakeSettings(crypto::test::SharedKeys())), crypto_(settings_), pad_(crypto_) {
    EXPECT_EQ(pad_.Prepare(), 0);
    EXPECT_EQ(pad_.KeepMappingTable(KnownTable()), 0);
    pad_.ClearStore(store_);
  }
  // Runs the whole way from store to record: the entry is recovered from its slots, then written
  // as the piece of row 1 for the given row type.
  std::u16string Piece(char16_t type) {
    SecureChars record;
    SecureChars entry = pad_.RecoverEntry(store_);
    pad_.AddRowToClearData(type, 1, entry, {}, record);
    return Text(record);
  }

  AgentSettings settings_;
  crypto::CryptoContext crypto_;
  Keypad pad_;
  EntryStore store_;
};

TEST_F(KeypadTest, DigitRowGivesKeyNumbers) {
  EXPECT_TRUE(pad_.KeyPress(store_, 0, 0));  // shows 3
  EXPECT_TRUE(pad_.KeyPress(store_, 1, 0));  // shows 7
  EXPECT_EQ(Text(pad_.RecoverEntry(store_)), u"37");
  // The record carries the positions of the pressed keys, 0 and 1, and not the digits 3 and 7 they
  // show.
  EXPECT_EQ(Piece(u'1'), u"1:01;;");
  EXPECT_EQ(Piece(u'4'), u"4:01;;");
  // The field shows the digits only sealed: base64 of one cipher block (a
  // search for "37" in it would find the cipher's own characters now and then).
  FieldText field = pad_.ShowEntry(store_, u'1');
  EXPECT_EQ(field.mode, kDrawDigits);
  EXPECT_TRUE(field.enciphered);
  EXPECT_EQ(field.text.size(), 12u);
  std::u16string shown;
  ASSERT_EQ(crypto::UnsealDisplayText(crypto_, pad_.displayKeyChoice(), field.text, shown), 0);
  EXPECT_EQ(shown, u"37");
  EXPECT_EQ(pad_.ShowEntry(store_, u'4').text, u"**");
  EXPECT_EQ(pad_.ShowEntry(store_, u'4').mode, kDrawMasked);
}

TEST_F(KeypadTest, AlphanumericRowGivesThreeDigitsPerCharacter) {
  pad_.KeyPress(store_, 10, 0);  // 'Z' on key 1051
  pad_.KeyPress(store_, 2, 0);   // '0' on key 1043
  pad_.FlipCase();
  pad_.KeyPress(store_, 10, 0);  // 'z'
  EXPECT_EQ(Text(pad_.RecoverEntry(store_)), u"Z0z");
  // Each character becomes a case digit and a two-digit key position: Z on key 10 gives 110, 0 on
  // key 2 gives 002, and z, on key 10 again but in lower case, gives 010.
  EXPECT_EQ(Piece(u'2'), u"2:110002010;;");
  EXPECT_EQ(Piece(u'6'), u"");  // passwords leave only enciphered
}

TEST_F(KeypadTest, RecordPiecesOfOtherRows) {
  SecureChars record;
  // The text of a list in row 0 is left out, giving "0:;;", while the same type in row 2 keeps its
  // text. The pieces are appended to one record in call order.
  pad_.AddRowToClearData(u'0', 0, {}, u"Reader", record);
  pad_.AddRowToClearData(u'0', 2, {}, u"Item", record);
  pad_.AddRowToClearData(u'3', 3, {}, u"free text", record);
  pad_.AddRowToClearData(u'9', 4, {}, u"nothing", record);
  EXPECT_EQ(Text(record), u"0:;;0:Item;;3:free text;;");
}

TEST_F(KeypadTest, LimitsAndCorrection) {
  // The last four of the twenty presses must leave the store as it is.
  for (int i = 0; i < 20; ++i) pad_.KeyPress(store_, i % 10, 0);
  EXPECT_EQ(store_.count, 16);  // Len 0: sixteen
  EXPECT_EQ(pad_.ShowEntry(store_, u'4').text, std::u16string(16, u'*'));
  pad_.ClearStore(store_);
  for (int i = 0; i < 60; ++i) pad_.KeyPress(store_, 0, 99);
  EXPECT_EQ(store_.count, 48);  // the store's size caps a larger Len
  EXPECT_EQ(pad_.ShowEntry(store_, u'5').text.size(), kMaxMaskedStars);
  pad_.ClearStore(store_);
  pad_.KeyPress(store_, 0, 0);
  pad_.KeyPress(store_, 1, 0);
  pad_.KeyPress(store_, 3, 0);
  // A copy of the slot as first filled, to compare with after the slot has been used again.
  auto third = store_.cells[2];
  EXPECT_TRUE(pad_.KeyPress(store_, kCorrectionKey, 0));
  EXPECT_EQ(Text(pad_.RecoverEntry(store_)), u"37");
  // Key 4 shows 2, so the entry 37 becomes 372.
  pad_.KeyPress(store_, 4, 0);  // into the third slot again
  EXPECT_EQ(store_.count, 3);
  EXPECT_EQ(Text(pad_.RecoverEntry(store_)), u"372");
  EXPECT_NE(store_.cells[2], third);  // re-enciphered with a fresh position
  pad_.ClearStore(store_);
  // With nothing left to take back, the correction key reports that it changed nothing.
  EXPECT_FALSE(pad_.KeyPress(store_, kCorrectionKey, 0));
}

TEST_F(KeypadTest, SlotsHoldNoClearCharacter) {
  for (int i = 0; i < 6; ++i) pad_.KeyPress(store_, 0, 0);  // six '3'
  int clear = 0;
  // If characters were stored in clear, each of the six slots would hold a '3' somewhere in these
  // eight bytes and the count would reach six. Cipher bytes can equal '3' by chance, about 48/256
  // of a hit in total, so the check asks for fewer than six and not for none.
  for (int i = 0; i < 6; ++i)
    for (int b = 2; b < 10; ++b) clear += store_.cells[static_cast<size_t>(i)][static_cast<size_t>(b)] == '3';
  EXPECT_LT(clear, 6);  // enciphered blocks, not the character at its position
}

TEST_F(KeypadTest, CaptionsAreSealedPerKey) {
  auto captions = pad_.SealedCaptions();
  ASSERT_EQ(captions.size(), 36u);
  for (int k = 0; k < 36; ++k) {
    std::u16string text;
    // Each caption is opened with the key choice of its own key k.
    ASSERT_EQ(crypto::UnsealDisplayText(crypto_, pad_.captionKeyChoice(k), captions[static_cast<size_t>(k)], text), 0);
    // Digits are stored as numbers and need '0' added, so 3 becomes '3'; letters are character
    // codes already.
    char16_t expected = k < 10 ? static_cast<char16_t>(u'0' + KnownTable()[static_cast<size_t>(k)])
                               : static_cast<char16_t>(KnownTable()[static_cast<size_t>(k)]);
    EXPECT_EQ(text, std::u16string(1, expected));
    EXPECT_EQ(captions[static_cast<size_t>(k)].size(), 12u);  // base64 of one padded block
  }
}

TEST_F(KeypadTest, TwoDialogsDrawDifferentOrders) {
  test::SessionKey key;
  CDataProcess log;
  std::set<std::u16string> tables;
  for (int i = 0; i < 4; ++i) {
    Keypad pad(crypto_);
    ASSERT_EQ(pad.Prepare(), 0);
    ASSERT_EQ(pad.GenEncMappingTable(&key.hashText, &key.keyText, log), 0);
    ASSERT_EQ(pad.encResult().size(), kEncMappingBytes);
    SecureChars none;  // an empty record still closes the chain with its padding
    ASSERT_EQ(pad.EncipherClearData(none, &key.hashText, &key.keyText), 0);
    test::BankView view = test::ReadEncResult(key, pad.encResult());
    // Ten digits, 26 letters and the four closing characters make 40.
    ASSERT_EQ(view.table.size(), 40u);
    EXPECT_EQ(view.table.substr(36), u"  ;;");
    std::u16string digits = view.table.substr(0, 10);
    // Sorting removes the random order, so equality shows that each digit occurs exactly once.
    std::u16string sorted = digits;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, u"0123456789");
    tables.insert(view.table);
  }
  // Asks only that the four tables are not all the same, as two equal random orders would be no
  // error.
  EXPECT_GT(tables.size(), 1u);
}

TEST_F(KeypadTest, PasswordUnderTheSessionKey) {
  test::SessionKey key;
  SecureChars entry;
  for (char16_t c : std::u16string(u"Abcdefgh12345678XYZabcdefgh")) entry.push_back(c);
  std::u16string hex;
  ASSERT_EQ(pad_.EncipherPassword(entry, &key.hashText, &key.keyText, hex), 0);
  EXPECT_EQ(hex.size(), 112u);                                            // 27 characters: 54 bytes, padded to 56
  EXPECT_EQ(test::ReadEncPwd(key, hex), u"Abcdefgh12345678XYZabcdefgh");  // whole, never cut
  // Created after the successful call, so it records only what the failing one shows.
  test::RecordingBoxes boxes;
  std::u16string bad = u"00";
  EXPECT_EQ(pad_.EncipherPassword(entry, &key.hashText, &bad, hex), -1);
  // hex still held the 112 digits of the first call, so this shows that a failure clears the
  // output and leaves no earlier result behind.
  EXPECT_TRUE(hex.empty());
  EXPECT_EQ(boxes.shown, std::vector<std::u16string>{u"加密資料錯誤"});
}

}  // namespace
}  // namespace zk::ui
