// The generic record write: the enciphered record, the re-insert step with
// its reconnect, and the disconnect that follows whatever happened.
#include "transactions/record_write.h"

#include "base/return_codes.h"
#include "crypto/text_codecs.h"
#include "flow_fixture.h"

namespace zk::transactions {
namespace {

using namespace testing;

class RecordWriteTest : public FlowTest {
 protected:
  RecordWriteTest() {
    std::string hex = crypto::test::ToHex(crypto::test::OsslTdeaCbc(session.key, plainRecord, true));
    cipherText.assign(hex.begin(), hex.end());
  }

  RecordWriteRequest Request(int mode) {
    RecordWriteRequest r;
    r.mode = mode;
    r.reader = &reader;
    r.record = &cipherText;
    r.expectedSerial = &serial;
    r.serialCheck = &one;
    r.dialogText = mode == kModePinOnHost ? &tag : nullptr;
    r.sessionKeyHash = &session.hashText;
    r.sessionKey = &session.keyText;
    r.pinEnciphered = &zero;
    return r;
  }
  // The card connected, the application selected and its serial number read.
  void ExpectCardChecked() {
    ExpectConnect();
    fake.Expect(kSelectApp).Answer("9000");
    fake.Expect(kReadSerial).Answer(kSerialAnswer);
  }
  int32_t Run(const RecordWriteRequest& r) {
    return WriteRecordWithSNUMTACProc(Services(session.crypto.get()), r, {snum, tac}, encTac);
  }

  SessionFixture session;
  std::vector<uint8_t> plainRecord{'T', 'X', '0', '1', '2', '0', '2', '6', '1', '2', '2', '1', 'A', 'B', 'C', 'D', 'E'};
  std::u16string cipherText;
  std::u16string reader = kReader16, serial = kSerial, one = u"1", zero = u"0", tag = u"<Tag2>30</Tag2>";
  std::u16string encTac;
};

TEST_F(RecordWriteTest, SndProcWritesTheDecipheredRecord) {
  ExpectCardChecked();
  ExpectWrite(crypto::test::ToHex(plainRecord));
  fake.Expect(kDisconnect);
  ASSERT_EQ(Run(Request(kModePinVerified)), 0);
  EXPECT_EQ(snum, u"00000042");
  EXPECT_EQ(tac, u"1122334455667788");
  std::vector<uint8_t> cipher;
  ASSERT_EQ(crypto::Hex_DecodeWide(encTac, cipher), 0);
  EXPECT_EQ(crypto::test::ToHex(crypto::test::OsslTdeaCbc(session.key, cipher, false)), "1122334455667788");
}

TEST_F(RecordWriteTest, ProcReconnectsAfterTheReinsertAndVerifies) {
  std::string hex;
  const std::string pin = "24681357";
  for (size_t i = 0; i < pin.size(); ++i)
    hex += HexOf(std::string(1, static_cast<char>(pin[i] ^ static_cast<char>(session.keyText[i]))));
  std::u16string pinText(hex.begin(), hex.end());
  RecordWriteRequest r = Request(kModePinOnHost);
  r.pinText = &pinText;

  ExpectCardChecked();
  // After OK: the old handle goes, the re-inserted card is connected and checked.
  fake.Expect(kDisconnect);
  ExpectCardChecked();
  fake.Expect("Transmit 7 T1 002000100824681357FFFFFFFF cap=256").Answer("9000");
  ExpectWrite(crypto::test::ToHex(plainRecord), "6610");
  fake.Expect(kDisconnect);
  EXPECT_EQ(Run(r), rc::kRecordWriteRefused);
  EXPECT_EQ(dialogs.confirmTags, std::vector<std::u16string>{tag});
  EXPECT_TRUE(encTac.empty());

  // Cancelled: nothing more than the serial check reaches the card, and the
  // reader is disconnected all the same.
  dialogs.confirm = false;
  ExpectCardChecked();
  fake.Expect(kDisconnect);
  EXPECT_EQ(Run(r), rc::kTxNotConfirmed);
}

TEST_F(RecordWriteTest, SndProcLeavesThePinVerifiedBeforeOnTheCard) {
  // The page connected and had the PIN verified on the reader's keypad.
  ExpectConnect();
  std::vector<uint8_t> atr;
  int slot = -1;
  ASSERT_EQ(layer.Pcsc_Connect(kReader16, atr, slot), 0);
  // The write's own connection replaces that one without a reset, and the
  // reader is reset once the card has signed.
  fake.Expect("Disconnect 7 leave");
  ExpectCardChecked();
  ExpectWrite(crypto::test::ToHex(plainRecord));
  fake.Expect(kDisconnect);
  EXPECT_EQ(Run(Request(kModePinVerified)), 0);
}

TEST_F(RecordWriteTest, ProcVerifiesThePinEncipheredUnderTheSessionKey) {
  // The page may send the PIN as 8-bit or as UTF-16LE text.
  const std::vector<uint8_t> narrow{'2', '4', '6', '8', '1', '3', '5', '7'};
  std::vector<uint8_t> wide;
  for (uint8_t c : narrow) wide.insert(wide.end(), {c, 0});
  for (const auto& plain : {narrow, wide}) {
    SCOPED_TRACE(plain.size());
    std::string hex = crypto::test::ToHex(crypto::test::OsslTdeaCbc(session.key, plain, true));
    std::u16string pinText(hex.begin(), hex.end());
    RecordWriteRequest r = Request(kModePinOnHost);
    r.pinEnciphered = &one;
    r.pinText = &pinText;
    ExpectCardChecked();
    fake.Expect(kDisconnect);
    ExpectCardChecked();
    fake.Expect("Transmit 7 T1 002000100824681357FFFFFFFF cap=256").Answer("9000");
    ExpectWrite(crypto::test::ToHex(plainRecord));
    fake.Expect(kDisconnect);
    EXPECT_EQ(Run(r), 0);
  }

  // Texts that are no enciphered PIN are refused before the card is reached.
  // Only the last plain byte is checked as padding (at most 8), so the
  // refused ciphers are made to end in 0xFF under this session's key: a
  // block of our own (the first cipher block under a zero IV is the block
  // enciphered alone), and a short text that is such a block whose last
  // byte is 0 (the missing bytes read as zero) with its 7th plain byte 0xFF.
  std::string good = crypto::test::ToHex(crypto::test::OsslTdeaCbc(session.key, narrow, true));
  auto firstBlock = [&](const std::vector<uint8_t>& plain) {
    auto cipher = crypto::test::OsslTdeaCbc(session.key, plain, true);
    cipher.resize(8);
    return cipher;
  };
  const std::string badPadding = crypto::test::ToHex(firstBlock({'2', '4', '6', '8', '1', '3', '5', 0xFF}));
  std::string shortBlock;
  for (int i = 0; i < 65536 && shortBlock.empty(); ++i) {
    auto cipher = firstBlock({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 0, 0, 0xFF, 0});
    if (cipher[7] == 0) shortBlock = crypto::test::ToHex(cipher).substr(0, 14);
  }
  ASSERT_FALSE(shortBlock.empty());
  const std::pair<std::string, int32_t> refused[] = {
      {good.substr(0, good.size() - 1), rc::kTextLength},  // odd length
      {std::string(130, '0'), rc::kTextLength},            // longer than any PIN's cipher
      {shortBlock, rc::kCipherFailed},                     // not whole blocks, its padding byte 0xFF
      {badPadding, rc::kCipherFailed},                     // bad padding under this key
  };
  for (const auto& [text, code] : refused) {
    SCOPED_TRACE(text);
    std::u16string pinText(text.begin(), text.end());
    RecordWriteRequest r = Request(kModePinOnHost);
    r.pinEnciphered = &one;
    r.pinText = &pinText;
    EXPECT_EQ(Run(r), code);
  }
}

TEST_F(RecordWriteTest, RefusedRequests) {
  std::u16string seven = cipherText.substr(0, 7), long264(264, u'0');
  std::u16string otherHash(40, u'A');
  struct Case {
    const char* name;
    std::function<void(RecordWriteRequest&)> change;
    int32_t code;
  };
  const Case cases[] = {
      {"cipher text of 7", [&](RecordWriteRequest& r) { r.record = &seven; }, rc::kTextLength},
      {"cipher text of 264", [&](RecordWriteRequest& r) { r.record = &long264; }, rc::kTextLength},
      {"no dialog text", [&](RecordWriteRequest& r) { r.dialogText = nullptr; }, rc::kMissingText},
      {"wrong key hash", [&](RecordWriteRequest& r) { r.sessionKeyHash = &otherHash; }, rc::kBadParameter},
      {"no session key", [&](RecordWriteRequest& r) { r.sessionKey = nullptr; }, rc::kBadParameter},
      {"no reader", [&](RecordWriteRequest& r) { r.reader = nullptr; }, rc::kMissingText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordWriteRequest r = Request(kModePinOnHost);
    c.change(r);
    EXPECT_EQ(Run(r), c.code);
  }
  EXPECT_TRUE(fake.calls().empty());
  // Mode 0 without a PIN is found on the card's side of the connect.
  ExpectConnect();
  fake.Expect(kDisconnect);
  EXPECT_EQ(Run(Request(kModePinOnHost)), rc::kMissingText);
}

}  // namespace
}  // namespace zk::transactions
