// The four transaction flows over a scripted card: the record the card is
// asked to sign, what the flows keep, and the failure table.
#include "transactions/transaction_flows.h"

#include "base/return_codes.h"
#include "crypto/text_codecs.h"
#include "flow_fixture.h"

namespace zk::transactions {

namespace {

using namespace testing;

// Transfer fields in record order: a4, a7, a5, a6, time, a8, a9.
struct TransferFields {
  // Widths are 4, 14, 8, 8, 14, 16 and 16 characters, 80 in all. A replacement value has to keep
  // its width unless the test is about a wrong length.
  std::u16string transaction = u"0100", payer = u"20261220235959", code = u"99800000", bank = u"00700000",
                 time = u"20261221001500", from = u"0123456789012345", to = u"5432109876543210";
  // Hands out pointers to the members in record order, so index 1 is the payer and index 6 the
  // receiving account. The struct must outlive any request that holds them.
  std::vector<const std::u16string*> all() const { return {&transaction, &payer, &code, &bank, &time, &from, &to}; }
  // Spelled out by hand instead of being joined from the members, so that a wrong order in all()
  // shows up as a different WRITE. A changed member value must be changed here as well.
  std::string recordHex() const {
    return HexOf(
        "0100"
        "20261220235959"
        "99800000"
        "00700000"
        "20261221001500"
        "0123456789012345"
        "5432109876543210");
  }
};

// Builds a valid transfer request over values the fixture owns. A test then scripts the card with
// Expect calls in the order the flow makes them, spoils or completes the request, runs the flow
// and compares the return code and the kept outputs. Requests hold pointers into the fixture, so
// they are usable only while the test object lives.
class TransactionFlowTest : public FlowTest {
 protected:
  // Leaves the PIN text and dialog values unset, which is enough for kModePinVerified. A test
  // running kModePinOnHost has to add pinText itself, otherwise the flow answers kTxFieldMissing.
  TransactionRequest Transfer(int mode) {
    TransactionRequest r;
    r.kind = TransactionKind::Transfer;
    r.mode = mode;
    r.reader = &reader;
    r.fields = fields.all();
    r.expectedSerial = &serial;
    r.serialCheck = 1;
    r.sessionKeyHash = &session.hashText;
    r.sessionKey = &session.keyText;
    return r;
  }

  std::u16string reader = kReader16;
  std::u16string serial = kSerial;
  TransferFields fields;
  SessionFixture session;
};

// The script order is the contract: connect, compare the serial, write the 80-character record,
// read the trailer, disconnect. The TAC is returned twice, in plain hex in the outputs and
// enciphered in encTac.
TEST_F(TransactionFlowTest, TransferSndEx3SignsTheRecordAndEnciphersTheTac) {
  ExpectConnect();
  ExpectSerialCheck();
  ExpectWrite(fields.recordHex());
  ExpectTrailer();
  fake.Expect(kDisconnect);

  std::u16string encTac;
  ASSERT_EQ(RunTransactionEx3(Services(session.crypto.get()), Transfer(kModePinVerified), Out(), encTac), 0);
  EXPECT_EQ(snum, u"00000042");
  EXPECT_EQ(tac, u"1122334455667788");
  EXPECT_EQ(time, u"20261221001500");
  EXPECT_EQ(issuer, u"99800000");
  EXPECT_EQ(remark, u"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D");
  EXPECT_EQ(account, u"0123456789012345");
  // The bank's view: the answer text deciphers under the session key to the TAC.
  std::vector<uint8_t> cipher;
  ASSERT_EQ(crypto::Hex_DecodeWide(encTac, cipher), 0);
  EXPECT_EQ(crypto::test::ToHex(crypto::test::OsslTdeaCbc(session.key, cipher, false)), "1122334455667788");
  EXPECT_EQ(dialogs.cursor, (std::vector<bool>{true, false}));  // around the WRITE only
}

// Two stages of refusal are covered. A missing reader or serial and bad session values stop the
// flow before it connects; faults in the fields and a missing PIN are found after connecting but
// before any command goes to the card.
TEST_F(TransactionFlowTest, RefusalsBeforeTheCardIsWritten) {
  std::u16string shortPayer = u"2026122023595";  // 13 characters
  // Thirteen digits plus one wide character make 14 units, the correct width, so only the
  // character that does not fit in 8 bits can cause the refusal.
  std::u16string wide = u"0123456789012\u4E2D";
  // Dropping one character leaves 39, one short of the 40 that a hash in hex takes.
  std::u16string badHash = session.hashText.substr(1);
  struct Case {
    const char* name;
    std::function<void(TransactionRequest&)> change;
    bool connects;
    int32_t code;
  };
  // The lambdas capture the local strings by reference and store their addresses in the request,
  // so those strings must stay declared ahead of the table.
  const Case cases[] = {
      {"field of 13 characters", [&](TransactionRequest& r) { r.fields[1] = &shortPayer; }, true, rc::kTxFieldLength},
      {"field not 8-bit", [&](TransactionRequest& r) { r.fields[1] = &wide; }, true, rc::kTxFieldLength},
      {"field missing", [&](TransactionRequest& r) { r.fields[6] = nullptr; }, true, rc::kTxFieldMissing},
      {"no PIN in mode 0", [&](TransactionRequest& r) { r.mode = kModePinOnHost; }, true, rc::kTxFieldMissing},
      {"no reader", [&](TransactionRequest& r) { r.reader = nullptr; }, false, rc::kMissingText},
      {"no serial", [&](TransactionRequest& r) { r.expectedSerial = nullptr; }, false, rc::kMissingText},
      {"hash of 39", [&](TransactionRequest& r) { r.sessionKeyHash = &badHash; }, false, rc::kTxSessionValuesLength},
      {"no session key", [&](TransactionRequest& r) { r.sessionKey = nullptr; }, false, rc::kTxSessionValuesLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.connects) ExpectConnect();
    // A fresh request for each case keeps one case's fault from leaking into the next.
    TransactionRequest r = Transfer(kModePinVerified);
    c.change(r);
    std::u16string encTac;
    EXPECT_EQ(RunTransactionEx3(Services(session.crypto.get()), r, Out(), encTac), c.code);
    EXPECT_TRUE(encTac.empty());
  }
  // Runs once after the loop, over the calls gathered from the cases together, and shows that none
  // of them reached a card command.
  for (const auto& call : fake.calls()) EXPECT_EQ(call.find("Transmit"), std::string::npos) << call;
}

// Runs the same request twice, first declined and then confirmed. The declined run must stop after
// the serial check, so no VERIFY is scripted for it.
TEST_F(TransactionFlowTest, CancelledReinsertSendsNeitherVerifyNorWrite) {
  std::u16string pinText = u"0000";  // replaced below
  // "135790" against the SessionKey text.
  std::string pin = "135790";
  std::string hex;
  // In this flow the PIN is masked with the session key text, not with the card serial as in the
  // inquiry tests. Six digits become six XORed bytes, that is twelve hex characters.
  for (size_t i = 0; i < pin.size(); ++i)
    hex += HexOf(std::string(1, static_cast<char>(pin[i] ^ static_cast<char>(session.keyText[i]))));
  pinText.assign(hex.begin(), hex.end());
  std::u16string tag = u"<Tag1>Confirm</Tag1><Tag2>20</Tag2>";
  TransactionRequest r = Transfer(kModePinOnHost);
  r.pinText = &pinText;
  r.dialogText = &tag;
  r.dialogFlag = 1;

  ExpectConnect();
  ExpectSerialCheck();
  dialogs.confirm = false;
  std::u16string encTac;
  EXPECT_EQ(RunTransactionEx3(Services(session.crypto.get()), r, Out(), encTac), rc::kTxNotConfirmed);
  EXPECT_EQ(dialogs.confirmTags, std::vector<std::u16string>{tag});
  EXPECT_EQ(dialogs.confirmSlots, std::vector<int>{0});

  // Confirmed: the card is checked again and the PIN verified with its block;
  // 6620 leaves the card connected (no disconnect follows).
  ExpectConnect();
  // One check comes before the dialog and one after it, because the card may have been exchanged
  // while it was out of the reader.
  ExpectSerialCheck();
  ExpectSerialCheck();
  // VERIFY carries eight bytes: the PIN packed two digits to a byte, 13 57 90, then five bytes of
  // FF as filling.
  fake.Expect("Transmit 7 T1 0020001008135790FFFFFFFFFF cap=256").Answer("6620");
  dialogs.confirm = true;
  EXPECT_EQ(RunTransactionEx3(Services(session.crypto.get()), r, Out(), encTac), rc::kTxPinBlocked);
  EXPECT_TRUE(snum.empty());
}

// An empty answer in a row means the flow must not get that far, so the step is not scripted.
// Different causes may share a code: another card and an unreadable serial both give
// kTxSerialMismatch, and 69F0 on the WRITE gives the same code as a declined dialog.
TEST_F(TransactionFlowTest, CardAnswersMapToTheFailureTable) {
  struct Case {
    const char* name;
    std::string select, serial, write;
    int32_t code;
  };
  // The last row ends in 9000 and still counts as a failed write: a good status word is not enough
  // when the answer has no TAC.
  const Case cases[] = {
      {"select fails", "6A82", "", "", rc::kTxSelectFailed},
      {"other card", "9000",
       "00000000998001234567890200000000"
       "9000",
       "", rc::kTxSerialMismatch},
      {"serial unreadable", "9000", "6A82", "", rc::kTxSerialMismatch},
      {"write 69F0", "9000", kSerialAnswer, "69F0", rc::kTxNotConfirmed},
      {"write 6610", "9000", kSerialAnswer, "6610", rc::kTxWriteRefused},
      {"write 6A84", "9000", kSerialAnswer, "6A84", rc::kTxWriteFailed},
      {"answer without TAC", "9000", kSerialAnswer, "00303030303030343200019000", rc::kTxWriteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectConnect();
    fake.Expect(kSelectApp).Answer(c.select);
    // The serial check selects the application again before it reads, hence a second select in the
    // script.
    if (!c.serial.empty()) {
      fake.Expect(kSelectApp).Answer("9000");
      fake.Expect(kReadSerial).Answer(c.serial);
    }
    if (!c.write.empty()) ExpectWrite(fields.recordHex(), c.write);
    std::u16string encTac;
    EXPECT_EQ(RunTransactionEx3(Services(session.crypto.get()), Transfer(kModePinVerified), Out(), encTac), c.code);
  }
}

// Takes the path without a session key: Services() gets no crypto object and there is no encTac.
// The record has only three fields, 4 + 8 + 16 = 28 characters.
TEST_F(TransactionFlowTest, InquiryEx2VerifiesThePinAndLeavesTheTimeEmpty) {
  std::u16string transaction = u"0200", code = u"99800000", acc = u"0123456789012345";
  // Each digit against a serial of "0" characters travels as its low nibble.
  std::u16string zeroSerial = u"0000000000000000";
  // Byte 01 XOR '0' (0x30) gives 0x31, the character '1'; the six bytes therefore decode to
  // 123456, the PIN in the VERIFY below.
  std::u16string pinText = u"010203040506";
  TransactionRequest r;
  r.kind = TransactionKind::Inquiry;
  r.reader = &reader;
  r.fields = {&transaction, &code, &acc};
  r.pinText = &pinText;
  r.expectedSerial = &zeroSerial;
  // With 0 no serial is read from the card, but expectedSerial is still needed as the mask for the
  // PIN.
  r.serialCheck = 0;
  // Filled beforehand so that the empty result proves the flow clears the output and does not
  // merely leave it alone.
  time = u"left from before";

  ExpectConnect();
  fake.Expect(kSelectApp).Answer("9000");
  fake.Expect("Transmit 7 T1 0020001008123456FFFFFFFFFF cap=256").Answer("9000");
  ExpectWrite(
      HexOf("0200"
            "99800000"
            "0123456789012345"));
  // The card refuses the run: records one by one.
  fake.Expect(kSelect1001).Answer("9000");
  // Refusing the combined read forces the fallback: records 1, 2 and 3 with lengths 0A, 20 and 12
  // hex, that is 10, 32 and 18 bytes. The outputs must come out the same as from a combined read.
  fake.Expect(kReadRun).Answer("6A86");
  fake.Expect("Transmit 7 T1 00B201040A cap=256").Answer(std::string(kRecord1) + "9000");
  fake.Expect("Transmit 7 T1 00B2020420 cap=256").Answer(std::string(kRecord2) + "9000");
  fake.Expect("Transmit 7 T1 00B2030412 cap=256").Answer(std::string(kRecord3) + "9000");
  fake.Expect(kDisconnect);

  ASSERT_EQ(RunTransaction(Services(), r, Out()), 0);
  EXPECT_EQ(snum, u"00000042");
  EXPECT_TRUE(time.empty());
  EXPECT_EQ(issuer, u"99800000");
  EXPECT_EQ(remark, u"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D");
  EXPECT_EQ(account, u"0123456789012345");
  EXPECT_TRUE(dialogs.confirmTags.empty());
}

// Dialog text and flag are both set, so a dialog would appear if the length were checked too late.
// The user should not be asked to handle the card for a PIN that cannot be used.
TEST_F(TransactionFlowTest, PinLengthIsCheckedBeforeTheDialog) {
  std::u16string transaction = u"0200", code = u"99800000", acc = u"0123456789012345";
  std::u16string zeroSerial = u"0000000000000000";
  std::u16string tag = u"<Tag2>5</Tag2>";
  std::u16string five = u"0102030405", overLong(130, u'0');
  // The first text decodes to 12345, one digit fewer than the six accepted above; the second has
  // 130 hex characters, 65 bytes, and is over the decoder's limit. Both end in the same code.
  for (const std::u16string* pinText : {&five, &overLong}) {
    TransactionRequest r;
    r.kind = TransactionKind::Inquiry;
    r.reader = &reader;
    r.fields = {&transaction, &code, &acc};
    r.pinText = pinText;
    r.expectedSerial = &zeroSerial;
    r.dialogText = &tag;
    r.dialogFlag = 1;
    ExpectConnect();
    fake.Expect(kSelectApp).Answer("9000");
    EXPECT_EQ(RunTransaction(Services(), r, Out()), rc::kTxPinLength);
  }
  EXPECT_TRUE(dialogs.confirmTags.empty());
}

}  // namespace
}  // namespace zk::transactions
