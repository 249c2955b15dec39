// Card operations over a scripted card: the PIN checks that must not reach
// the card, the verify result mapping, and the account list reads.
#include <gtest/gtest.h>

#include "card/card_files.h"
#include "card/pin_operations.h"
#include "scripted_pcsc.h"

namespace zk::card {
namespace {

using testing::ScriptedPcsc;
namespace pcsc = platform::pcsc;

// SELECT by name: header 00 A4 04 00, length 08, the eight bytes A0 00 00 01 72 95 00 01 and a
// final 00 for the expected length.
constexpr char kSelectApp[] = "Transmit 7 T1 00A4040008A00000017295000100 cap=256";

class OperationsTest : public ::testing::Test {
 protected:
  // The wait callback does nothing, so pauses in the layer cost no test time. The layer works on
  // fake, which is declared first and so outlives it.
  OperationsTest() : layer(fake, [](int) {}) {}

  // Scripts the four service calls of a first connect. The card handle is 7, which is why the
  // later steps say "Transmit 7".
  void Connect(const char* reader = "Generic Smart Card Reader 00 00") {
    fake.Expect("Establish").Handle(1);
    fake.Expect("List 1").Names({reader});
    fake.Expect(std::string("Connect 1 ") + reader + " excl").Handle(7).Protocol(pcsc::kProtocolT1);
    fake.Expect("Status 7").Answer("3B00");
    std::vector<uint8_t> atr;
    int slot = -1;
    // Widens char by char, which is right only for ASCII reader names.
    std::u16string name(reader, reader + std::char_traits<char>::length(reader));
    ASSERT_EQ(layer.Pcsc_Connect(name, atr, slot), 0);
  }

  void TearDown() override { fake.ExpectDone(); }

  ScriptedPcsc fake;
  PcscLayer layer;
  CDataProcess log;
};

TEST_F(OperationsTest, BadPinFormatSendsNothing) {
  Connect();
  const std::u16string fiveDigits = u"12345";
  const std::u16string withLetter = u"12345a";
  const std::u16string thirteen = u"1234567890123";
  // Five and thirteen digits share the length code. "12345a" has a valid length of six and gets
  // the separate code for a non-digit.
  EXPECT_EQ(subVerifyPIN(layer, log, 0, &fiveDigits), 0x2001002);
  EXPECT_EQ(subVerifyPIN(layer, log, 0, &withLetter), 0x3001001);
  EXPECT_EQ(subVerifyPIN(layer, log, 0, &thirteen), 0x2001002);
  // Establish, List, Connect and Status make four; not even the application was selected.
  EXPECT_EQ(fake.calls().size(), 4u);  // only the connect
}

TEST_F(OperationsTest, VerifyResultMapping) {
  // Where a status is passed through, the step sits in the top byte: step 6 with 63C2 gives
  // 0x060063C2. A removed card keeps its service error, 0x80100069, with the same 6 merged in,
  // giving 0x86100069. 6608 and 6620 get codes of their own.
  struct Case {
    const char* answer;
    int32_t pcscError;
    int32_t host;
  };
  const Case cases[] = {
      {"9000", 0, 0},         {"63C2", 0, 0x060063C2}, {"6608", 0, 0x5001206},
      {"6620", 0, 0x6001203}, {"69F0", 0, 0x060069F0}, {"", pcsc::kRemovedCard, static_cast<int32_t>(0x86100069u)},
  };
  Connect();
  const std::u16string pin = u"123456";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each verify selects the application again, so every row needs both steps.
    fake.Expect(kSelectApp).Answer("9000");
    // The PIN is packed two digits to a byte and filled with FF to eight bytes: 12 34 56 FF FF FF
    // FF FF.
    testing::Step& verify = fake.Expect("Transmit 7 T1 0020001008123456FFFFFFFFFF cap=256");
    if (c.pcscError)
      verify.Rc(c.pcscError);
    else
      verify.Answer(c.answer);
    EXPECT_EQ(subVerifyPIN(layer, log, 0, &pin), c.host);
  }
}

TEST_F(OperationsTest, KeypadVerifyByReaderClass) {
  // Class 2: the reader collects the PIN after 80 20 00 10.
  Connect("ACS ACR83U 00 00");
  fake.Expect(kSelectApp).Answer("9000");
  // With no PIN passed in, the command is the bare four-byte header, without length or data.
  fake.Expect("Transmit 7 T1 80200010 cap=256").Answer("9000");
  EXPECT_EQ(subVerifyPIN(layer, log, 0, nullptr), 0);
}

TEST_F(OperationsTest, SndVariantMaps69F0) {
  Connect("Todos eCode Connectable II 00 00");
  fake.Expect(kSelectApp).Answer("9000");
  // Also without a PIN, but this reader gets a full block of eight FF bytes. The answer 69F0 then
  // has a code of its own, whereas the mapping test above passes it through as 0x060069F0.
  fake.Expect("Transmit 7 T1 0020001008FFFFFFFFFFFFFFFF cap=256").Answer("69F0");
  EXPECT_EQ(subVerifyPIN(layer, log, 0, nullptr), 0x6001403);
}

// Builds a record of 18 bytes: 00, the length 0x10 (16), then the 16 characters in ASCII.
std::string AccountRecord(const std::string& account) {
  std::string hex = "0010";
  for (char c : account) hex += testing::ToHex({static_cast<uint8_t>(c)});
  return hex;
}

TEST_F(OperationsTest, BulkReadKeepsValidAccountsInOrder) {
  Connect();
  fake.Expect(kSelectApp).Answer("9000");
  // Selects file 1001; the read after it asks for all records from number 3 on in one answer.
  fake.Expect("Transmit 7 T1 00A40200021001 cap=256").Answer("9000");
  fake.Expect("Transmit 7 T1 00B20305000000 cap=512")
      .Answer(AccountRecord("0040123456789012") + AccountRecord("0000000000000000") +
              AccountRecord("00401234567890AB") + AccountRecord("0040-23456789012") +
              AccountRecord("0040999999999999") + "9000");
  AccountArray accounts;
  int32_t count = 0;
  std::u16string scratch;
  EXPECT_EQ(subListEF1001Accounts(layer, log, 0, accounts, count, scratch), 0);
  // Of five records, the all-zero one and the one with a dash are dropped, and the others close up
  // without gaps. Letters at the end of an account are accepted.
  ASSERT_EQ(count, 3);
  EXPECT_EQ(accounts[0], u"0040123456789012");
  EXPECT_EQ(accounts[1], u"00401234567890AB");
  EXPECT_EQ(accounts[2], u"0040999999999999");
  EXPECT_TRUE(accounts[3].empty());
}

TEST_F(OperationsTest, OneByOneReadStopsAtMissingRecordKeepingEarlierAccounts) {
  Connect();
  fake.Expect(kSelectApp).Answer("9000");
  fake.Expect("Transmit 7 T1 00A40200021001 cap=256").Answer("9000");
  // The card refuses the bulk read, so records are read singly from number 3. The length 0x12 in
  // those commands is 18, one whole record.
  fake.Expect("Transmit 7 T1 00B20305000000 cap=512").Answer("6A81");
  fake.Expect("Transmit 7 T1 00B2030412 cap=256").Answer(AccountRecord("0040123456789012") + "9000");
  fake.Expect("Transmit 7 T1 00B2040412 cap=256")
      .Answer(AccountRecord("0A40123456789012") + "9000");  // byte 3 no digit
  fake.Expect("Transmit 7 T1 00B2050412 cap=256").Answer(AccountRecord("0050123456789012") + "9000");
  fake.Expect("Transmit 7 T1 00B2060412 cap=256").Answer("6A83");
  std::u16string text;
  // The missing record 6 ends the loop and sets the result, yet the text keeps the accounts found
  // before it. A caller that looks only at the code would lose them.
  EXPECT_EQ(subListEF1001AccountString(layer, log, 0, text), 0x1202);
  EXPECT_EQ(text, u"0040123456789012;0050123456789012;");
}

// The PIN pad's account list: one selection of the application and of EF
// 1001 serves the issuer record and the accounts, and the reader is
// released on every way out.
TEST_F(OperationsTest, AccountProcSelectsOnceAndReleasesTheReader) {
  const std::u16string reader = u"Generic Smart Card Reader 00 00";
  auto connect = [&] {
    fake.Expect("Establish").Handle(1);
    fake.Expect("List 1").Names({"Generic Smart Card Reader 00 00"});
    fake.Expect("Connect 1 Generic Smart Card Reader 00 00 excl").Handle(7).Protocol(pcsc::kProtocolT1);
    fake.Expect("Status 7").Answer("3B00");
  };
  connect();
  fake.Expect(kSelectApp).Answer("9000");
  fake.Expect("Transmit 7 T1 00A40200021001 cap=256").Answer("9000");
  // Record 1 holds the issuer, eight characters after its length byte. It equals the "00500001"
  // passed in below, which sets home to 1.
  fake.Expect("Transmit 7 T1 00B2010400 cap=256")
      .Answer("0008" + testing::ToHex({'0', '0', '5', '0', '0', '0', '0', '1'}) + "9000");
  fake.Expect("Transmit 7 T1 00B20305000000 cap=512").Answer(AccountRecord("0050123456789012") + "9000");
  fake.Expect("Disconnect 7 reset");
  std::u16string text = u"left over;";
  int home = -1;
  EXPECT_EQ(subListEF1001AccountProc(layer, log, "00500001", &reader, text, home), 0);
  EXPECT_EQ(text, u"0050123456789012;");
  EXPECT_EQ(home, 1);
  fake.ExpectDone();

  // A failing step still releases the reader; the text starts empty.
  fake.Expect("Connect 1 Generic Smart Card Reader 00 00 excl").Handle(8).Protocol(pcsc::kProtocolT1);
  // No Establish or List this time: context 1 and the reader names outlive the disconnect, and
  // only the card handle is new.
  fake.Expect("Status 8").Answer("3B00");
  fake.Expect("Transmit 8 T1 00A4040008A00000017295000100 cap=256").Answer("9000");
  fake.Expect("Transmit 8 T1 00A40200021001 cap=256").Answer("6A82");
  fake.Expect("Disconnect 8 reset");
  text = u"left over;";
  EXPECT_EQ(subListEF1001AccountProc(layer, log, "00500001", &reader, text, home), 0x1201);
  EXPECT_TRUE(text.empty());
  // home was 1 from the first round, so this shows that a failure resets it.
  EXPECT_EQ(home, 0);
}

}  // namespace
}  // namespace zk::card
