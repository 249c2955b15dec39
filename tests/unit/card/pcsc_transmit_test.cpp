// Pcsc_Transmit and Pcsc_ReadRecords: the Le rules of T=0 and T=1 and the
// 61xx / 6Cxx answers, against scripted card answers.
#include <gtest/gtest.h>

#include <optional>

#include "card/pcsc_layer.h"
#include "scripted_pcsc.h"

namespace zk::card {
namespace {

using testing::Hex;
using testing::ScriptedPcsc;
using testing::ToHex;
namespace pcsc = platform::pcsc;

// A layer with "Reader A" connected as handle 7 in slot 0.
struct Connected {
  // The fake plays its steps strictly in order, so these Expect lines follow the sequence of
  // service calls made by Pcsc_Connect. The script is still empty while layer is being
  // constructed, so a service call from that constructor would fail the test.
  explicit Connected(uint32_t protocol) : layer(fake, [](int) {}) {
    fake.Expect("Establish").Handle(1);
    fake.Expect("List 1").Names({"Reader A"});
    // The protocol given here is the one the service reports as active. The Transmit texts
    // expected later therefore start with handle 7 and this protocol.
    fake.Expect("Connect 1 Reader A excl").Handle(7).Protocol(protocol);
    fake.Expect("Status 7").Answer("3B00");
    std::vector<uint8_t> atr;
    int slot = -1;
    EXPECT_EQ(layer.Pcsc_Connect(u"Reader A", atr, slot), 0);
  }
  // Declared before layer because members are built in declaration order and layer's constructor
  // is handed fake.
  ScriptedPcsc fake;
  PcscLayer layer;
};

// One round trip to the card. The command is compared as text, so it needs upper-case hex without
// blanks inside the bytes; the answer is the raw reply, status bytes included.
struct Exchange {
  const char* command;  // what the card must receive (with the receive capacity)
  const char* answer;
};

// One call of Pcsc_Transmit with everything the card sees and everything the caller gets back. One
// call may take several exchanges, which must happen in the order listed.
struct TransmitCase {
  const char* name;
  uint32_t protocol;
  const char* header;  // CLA INS P1 P2
  const char* data;    // command data (Lc is added)
  // Passed on as resendOnWrongLength. When it is false the test compares an empty vector instead
  // of the answer's data, so such a row has to give "" as received.
  bool responseBuffer;
  // An absent value and 0 differ: the T1 select with 0 ends in an Le byte 00, while the T1 verify
  // without a value ends after its data.
  std::optional<uint32_t> lengthCell;
  std::vector<Exchange> exchanges;
  // Status 9000 is reported as 0, other status words keep their value (63C2 gives 0x63C2), and
  // failures of the exchange itself give a return code instead.
  int32_t result;
  const char* received;  // response data after the call
  // Without a value the length is not checked at all; it does not mean that the length has to be
  // zero.
  std::optional<uint32_t> cellAfter;
};

constexpr uint32_t T0 = pcsc::kProtocolT0;
constexpr uint32_t T1 = pcsc::kProtocolT1;
// Expands to two initialisers, header and data, so a row using it must not list either field
// again. The eight data bytes account for the Lc 08 in the expected commands.
#define SELECT "00A40400", "A000000172950001"
#define VERIFY "00200010", "FFFFFFFFFFFFFFFF"
// Upper case matters because the received data is compared as ToHex text. Sixteen bytes match the
// 10 in 6110 and in the GET RESPONSE command.
const char* k16 = "000102030405060708090A0B0C0D0E0F";

// In the row that goes from 6C to 61, Le 00 is answered by 6C05, the command is sent again with Le
// 05, 6105 leads to GET RESPONSE for 05 bytes, and the final length is 5. The repeated 6C row
// limits this to three sends, after which 6C12 goes to the caller.
const TransmitCase kCases[] = {
    {"T0 select with data gets no Le, 61 10 fetches 16 bytes",
     T0,
     SELECT,
     true,
     0,
     {{"00A4040008A000000172950001 cap=256", "6110"}, {"00C0000010 cap=258", "000102030405060708090A0B0C0D0E0F9000"}},
     0,
     k16,
     16},
    {"T1 select with data carries Le",
     T1,
     SELECT,
     true,
     0,
     {{"00A4040008A00000017295000100 cap=256", "6F109000"}},
     0,
     "6F10",
     2},
    {"T0 read without data carries Le",
     T0,
     "00B00000",
     "",
     true,
     0x10,
     {{"00B0000010 cap=256", "000102030405060708090A0B0C0D0E0F9000"}},
     0,
     k16,
     16},
    {"T0 6C 12 resends with Le 12",
     T0,
     "00B20104",
     "",
     true,
     0x0A,
     {{"00B201040A cap=256", "6C12"}, {"00B2010412 cap=256", "0102030405060708090A0B0C0D0E0F1011129000"}},
     0,
     "0102030405060708090A0B0C0D0E0F101112",
     18},
    // The resend has to carry the length the card asked for on T=1 as well.
    {"T1 6C 12 resends with Le 12",
     T1,
     "00B20104",
     "",
     true,
     0x0A,
     {{"00B201040A cap=256", "6C12"}, {"00B2010412 cap=256", "0102030405060708090A0B0C0D0E0F1011129000"}},
     0,
     "0102030405060708090A0B0C0D0E0F101112",
     18},
    {"6C without response buffer is returned",
     T0,
     "00B20104",
     "",
     false,
     0x0A,
     {{"00B201040A cap=256", "6C12"}},
     0x6C12,
     "",
     std::nullopt},
    {"6C then 61 then GET RESPONSE",
     T0,
     "00B20104",
     "",
     true,
     0x00,
     {{"00B2010400 cap=256", "6C05"}, {"00B2010405 cap=256", "6105"}, {"00C0000005 cap=258", "A1A2A3A4A59000"}},
     0,
     "A1A2A3A4A5",
     5},
    {"repeated 6C ends after two resends",
     T0,
     "00B20104",
     "",
     true,
     0x0A,
     {{"00B201040A cap=256", "6C12"}, {"00B2010412 cap=256", "6C12"}, {"00B2010412 cap=256", "6C12"}},
     0x6C12,
     "",
     std::nullopt},
    {"GET RESPONSE answering only a status word fails",
     T0,
     SELECT,
     true,
     0,
     {{"00A4040008A000000172950001 cap=256", "6110"}, {"00C0000010 cap=258", "6A82"}},
     0x6A82,
     "",
     0},
    {"data without length cell is -1",
     T0,
     VERIFY,
     false,
     std::nullopt,
     {{"0020001008FFFFFFFFFFFFFFFF cap=256", "01029000"}},
     rc::kFailed,
     "",
     std::nullopt},
    {"status word only",
     T1,
     VERIFY,
     false,
     std::nullopt,
     {{"0020001008FFFFFFFFFFFFFFFF cap=256", "63C2"}},
     0x63C2,
     "",
     std::nullopt},
    {"9000 is 0",
     T1,
     VERIFY,
     false,
     std::nullopt,
     {{"0020001008FFFFFFFFFFFFFFFF cap=256", "9000"}},
     0,
     "",
     std::nullopt},
    {"answer shorter than two bytes is an error",
     T1,
     "00B00000",
     "",
     true,
     0x10,
     {{"00B0000010 cap=256", "90"}},
     platform::pcsc::kCommError,
     "",
     std::nullopt},
    {"data with an error status keeps the data",
     T1,
     "00B00000",
     "",
     true,
     0x10,
     {{"00B0000010 cap=256", "01026282"}},
     0x6282,
     "0102",
     2},
};

TEST(PcscTransmit, LeAndStatusRules) {
  for (const TransmitCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new connection for each row keeps script steps left by a failed row from reaching the next
    // one.
    Connected card(c.protocol);
    // Has to match the text ScriptedPcsc::Transmit builds, including the blank before the command
    // bytes.
    const std::string tag = c.protocol == T1 ? "Transmit 7 T1 " : "Transmit 7 T0 ";
    // The whole exchange is queued before the single call below, because follow-up commands are
    // sent from inside that call.
    for (const Exchange& e : c.exchanges) card.fake.Expect(tag + e.command).Answer(e.answer);
    std::vector<uint8_t> header = Hex(c.header);
    std::vector<uint8_t> data = Hex(c.data);
    // responseBuffer: a command that takes the answer's data (and resends
    // after 6Cxx); lengthCell: the Le it expects.
    ResponseApdu answer = card.layer.Pcsc_Transmit(0, {.cla = header[0],
                                                       .ins = header[1],
                                                       .p1 = header[2],
                                                       .p2 = header[3],
                                                       .data = data,
                                                       .le = c.lengthCell,
                                                       .resendOnWrongLength = c.responseBuffer});
    EXPECT_EQ(answer.status, c.result);
    EXPECT_EQ(ToHex(c.responseBuffer ? answer.data : std::vector<uint8_t>{}), c.received);
    if (c.cellAfter) {
      EXPECT_EQ(answer.length, *c.cellAfter);
    }
    // Catches a follow-up command that was never sent; one command too many is already reported by
    // the fake when it arrives.
    card.fake.ExpectDone();
  }
}

// A non-zero service code comes back as the status unchanged, with no second attempt, since a
// repeated Transmit would find the script empty.
TEST(PcscTransmit, ServiceErrorIsPassedUp) {
  Connected card(T1);
  card.fake.Expect("Transmit 7 T1 0020001008FFFFFFFFFFFFFFFF cap=256").Rc(pcsc::kRemovedCard);
  const std::vector<uint8_t> block(8, 0xFF);
  EXPECT_EQ(card.layer.Pcsc_Transmit(0, {.cla = 0, .ins = 0x20, .p1 = 0, .p2 = 0x10, .data = block}).status,
            pcsc::kRemovedCard);
  card.fake.ExpectDone();
}

// Slot 3 is a valid number with nothing connected, while 16 is outside the slot range, hence the
// two different codes. The empty call list shows that both are refused before the service is
// reached.
TEST(PcscTransmit, SlotWithoutHandleSendsNothing) {
  ScriptedPcsc fake;
  PcscLayer layer(fake, [](int) {});
  EXPECT_EQ(layer.Pcsc_Transmit(3, {.cla = 0, .ins = 0xB0}).status, pcsc::kInvalidHandle);
  EXPECT_EQ(layer.Pcsc_Transmit(16, {.cla = 0, .ins = 0xB0}).status, pcsc::kInvalidParameter);
  EXPECT_TRUE(fake.calls().empty());
}

// The second argument, 3, appears as P1 and a length of 0 adds three zero bytes on both protocols.
// The eight answer bytes split into six of data and the status 9000, so the reported length is 6.
TEST(PcscReadRecords, SendsThreeLengthBytesAndReturnsTheRecords) {
  for (uint32_t protocol : {T0, T1}) {
    SCOPED_TRACE(protocol);
    Connected card(protocol);
    card.fake.Expect(std::string(protocol == T1 ? "Transmit 7 T1 " : "Transmit 7 T0 ") + "00B20305000000 cap=512")
        .Answer("0010313233349000");
    ResponseApdu records = card.layer.Pcsc_ReadRecords(0, 3, 0);
    EXPECT_EQ(records.status, 0);
    EXPECT_EQ(ToHex(records.data), "001031323334");
    EXPECT_EQ(records.length, 6u);
    card.fake.ExpectDone();
  }
}

// With no length given the command stops after its four header bytes. The status 6A83 is returned
// as it is, with empty data.
TEST(PcscReadRecords, ErrorStatusAndNoLengthBytesOnT0WithoutCell) {
  Connected card(T0);
  card.fake.Expect("Transmit 7 T0 00B20305 cap=512").Answer("6A83");
  ResponseApdu records = card.layer.Pcsc_ReadRecords(0, 3, std::nullopt);
  EXPECT_EQ(records.status, 0x6A83);
  EXPECT_TRUE(records.data.empty());
  card.fake.ExpectDone();
}

}  // namespace
}  // namespace zk::card
