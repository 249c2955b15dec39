// The reader layer's context handling, slot table and recovery ladder,
// against scripted service answers.
#include <gtest/gtest.h>

#include <thread>

#include "card/pcsc_layer.h"
#include "scripted_pcsc.h"

namespace zk::card {
namespace {

using testing::ScriptedPcsc;
namespace pcsc = platform::pcsc;

// Upper-case digits without blanks, 24 of them for 12 bytes, so the same text can be scripted as
// an answer and compared with the output of ToHex.
constexpr char kAtr[] = "3B8880010000000000000000";

class LadderTest : public ::testing::Test {
 protected:
  // The wait function only records the milliseconds asked for, so no test sleeps through the
  // ladder's pauses and each can compare them exactly. fake and waits are declared before layer
  // because they must exist when it is built.
  LadderTest() : layer(fake, [this](int ms) { waits.push_back(ms); }) {}

  // Context 1, readers A and B, A connected exclusively as handle 7 (T=1).
  void ConnectA() {
    fake.Expect("Establish").Handle(1);
    fake.Expect("List 1").Names({"Reader A 00 00", "Reader B 00 00"});
    fake.Expect("Connect 1 Reader A 00 00 excl").Handle(7).Protocol(pcsc::kProtocolT1);
    fake.Expect("Status 7").Answer(kAtr);
    ASSERT_EQ(Connect(u"Reader A 00 00"), 0);
    ASSERT_EQ(slot, 0);
    // Tests that start from here see only the pauses of their own later calls.
    waits.clear();
  }

  int32_t Connect(std::u16string_view name) { return layer.Pcsc_Connect(name, atr, slot); }

  // An unexpected call fails at once, but a call that was left out shows only here, as a step
  // remaining in the script.
  void TearDown() override { fake.ExpectDone(); }

  ScriptedPcsc fake;
  std::vector<int> waits;
  PcscLayer layer;
  std::vector<uint8_t> atr;
  int slot = -1;
};

TEST_F(LadderTest, FirstConnectEstablishesContextAndReportsAtr) {
  ConnectA();
  EXPECT_EQ(testing::ToHex(atr), kAtr);
  // The second reader lands in the next slot.
  fake.Expect("Connect 1 Reader B 00 00 excl").Handle(8).Protocol(pcsc::kProtocolT0);
  // Neither Establish nor List is scripted for the second reader: the context and the reader names
  // from the first connect are still in use.
  fake.Expect("Status 8").Answer(kAtr);
  EXPECT_EQ(Connect(u"Reader B 00 00"), 0);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(layer.SlotReaderName(1), u"Reader B 00 00");
}

// Handle 7 itself may be what blocks the new connection. When it still answers Status it is kept,
// without a shared attempt, a new transaction or a pause.
TEST_F(LadderTest, SharingViolationReusesOurHandleThatStillAnswers) {
  ConnectA();
  fake.Expect("Connect 1 Reader A 00 00 excl").Rc(pcsc::kSharingViolation);
  fake.Expect("Status 7").Answer(kAtr);
  EXPECT_EQ(Connect(u"Reader A 00 00"), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_TRUE(waits.empty());
}

// The old context is released before a new one is made, and the connect is then repeated in
// exclusive mode under context 2. The readers are not listed again, and the reader keeps slot 0.
TEST_F(LadderTest, StoppedServiceGetsNewContextAndOneMoreConnect) {
  ConnectA();
  fake.Expect("Connect 1 Reader A 00 00 excl").Rc(pcsc::kServiceStopped);
  fake.Expect("Release 1");
  fake.Expect("Establish").Handle(2);
  fake.Expect("Connect 2 Reader A 00 00 excl").Handle(9).Protocol(pcsc::kProtocolT0);
  // The transaction counts as begun: no BeginTransaction.
  fake.Expect("Status 9").Answer(kAtr);
  EXPECT_EQ(Connect(u"Reader A 00 00"), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(waits, (std::vector<int>{50, 20, 20}));
}

// When no new context can be had, the connect is not tried again. The caller gets the error of
// Establish, and slot goes from the 0 set by ConnectA back to -1.
TEST_F(LadderTest, ServiceThatStaysAwayReturnsTheContextError) {
  ConnectA();
  fake.Expect("Connect 1 Reader A 00 00 excl").Rc(pcsc::kNoService);
  fake.Expect("Release 1");
  fake.Expect("Establish").Rc(pcsc::kNoService);
  EXPECT_EQ(Connect(u"Reader A 00 00"), pcsc::kNoService);
  EXPECT_EQ(slot, -1);
  // The next connect starts with a new context.
  fake.Expect("Establish").Handle(3);
  fake.Expect("List 3").Names({"Reader A 00 00"});
  fake.Expect("Connect 3 Reader A 00 00 excl").Handle(11).Protocol(pcsc::kProtocolT1);
  fake.Expect("Status 11").Answer(kAtr);
  EXPECT_EQ(Connect(u"Reader A 00 00"), 0);
}

// Unlike a sharing violation with a live handle, this ends in a new connection. It is shared, so a
// transaction has to be begun on handle 12 before the ATR is read; the exclusive connections above
// have no such step.
TEST_F(LadderTest, RemovedCardDropsDeadHandleAndConnectsShared) {
  ConnectA();
  fake.Expect("Connect 1 Reader A 00 00 excl").Rc(pcsc::kRemovedCard);
  // The slot's handle is also the current one: asked once, then let go.
  fake.Expect("Status 7").Rc(pcsc::kRemovedCard);
  fake.Expect("Disconnect 7 leave");
  fake.Expect("Connect 1 Reader A 00 00 shared").Handle(12).Protocol(pcsc::kProtocolT1);
  fake.Expect("Begin 12");
  fake.Expect("Status 12").Answer(kAtr);
  EXPECT_EQ(Connect(u"Reader A 00 00"), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_TRUE(waits.empty());
}

// The card in reader A is swapped while our exclusive handle 7 holds it,
// and reader B is connected (handle 8) afterwards. Handle 7 no longer
// reaches a card but still holds the reader, so every new connection to A
// meets a sharing violation until it is let go; B's handle answers, but for
// another reader.
TEST(PcscSwappedCard, IsConnectedAnewWithoutTheOtherReadersHandle) {
  // Differs from kAtr in the last byte only, which shows that the ATR returned at the end was read
  // from the new card and is not a remembered one.
  constexpr char kNewAtr[] = "3B8880010000000000000002";
  // With B connected, its live handle must be passed over; with B disconnected, there is no second
  // handle to ask about.
  const bool otherStillConnected[] = {true, false};
  for (bool other : otherStillConnected) {
    SCOPED_TRACE(other ? "B still connected" : "B disconnected again");
    ScriptedPcsc fake;
    std::vector<int> waits;
    PcscLayer layer(fake, [&](int ms) { waits.push_back(ms); });
    std::vector<uint8_t> atr;
    int slot = -1;
    fake.Expect("Establish").Handle(1);
    fake.Expect("List 1").Names({"Reader A 00 00", "Reader B 00 00"});
    fake.Expect("Connect 1 Reader A 00 00 excl").Handle(7).Protocol(pcsc::kProtocolT1);
    fake.Expect("Status 7").Answer(kAtr);
    fake.Expect("Connect 1 Reader B 00 00 excl").Handle(8).Protocol(pcsc::kProtocolT1);
    fake.Expect("Status 8").Answer(kAtr);
    ASSERT_EQ(layer.Pcsc_Connect(u"Reader A 00 00", atr, slot), 0);
    ASSERT_EQ(layer.Pcsc_Connect(u"Reader B 00 00", atr, slot), 0);
    if (!other) {
      // The name is passed by pointer, so it needs a variable that outlives the call.
      const std::u16string b = u"Reader B 00 00";
      fake.Expect("Disconnect 8 reset");
      layer.Pcsc_Disconnect(&b);
    }

    fake.Expect("Connect 1 Reader A 00 00 excl").Rc(pcsc::kSharingViolation);
    // Handle 7 is asked first and then B's handle, and the round is made twice before 7 is let go.
    // Accepting handle 8 because it answers would give the caller the card in reader B under the
    // name of reader A.
    fake.Expect("Status 7").Rc(pcsc::kRemovedCard);
    if (other) fake.Expect("Status 8").Answer(kAtr);  // answers for reader B: not ours to take
    fake.Expect("Status 7").Rc(pcsc::kRemovedCard);
    if (other) fake.Expect("Status 8").Answer(kAtr);
    fake.Expect("Disconnect 7 leave");  // the dead handle lets go of reader A
    fake.Expect("Connect 1 Reader A 00 00 shared").Handle(12).Protocol(pcsc::kProtocolT1);
    fake.Expect("Begin 12");
    fake.Expect("Status 12").Answer(kNewAtr);
    EXPECT_EQ(layer.Pcsc_Connect(u"Reader A 00 00", atr, slot), 0);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(testing::ToHex(atr), kNewAtr);

    // Each slot reaches its own reader's card.
    const CommandApdu readSerial{.cla = 0, .ins = 0xB0, .p1 = 0, .p2 = 0, .le = 0x10};
    // The text is the header 00 B0 00 00 followed by the expected length 10 (hex). It must go to
    // handle 12, which has taken the place of 7 in slot 0.
    fake.Expect("Transmit 12 T1 00B0000010 cap=256").Answer("9000");
    EXPECT_EQ(layer.Pcsc_Transmit(0, readSerial).status, 0);
    if (other) {
      // Slot 1 still sends through handle 8, so the recovery of A left B's connection alone.
      fake.Expect("Transmit 8 T1 00B0000010 cap=256").Answer("9000");
      EXPECT_EQ(layer.Pcsc_Transmit(1, readSerial).status, 0);
    }
    fake.ExpectDone();
  }
}

TEST_F(LadderTest, SharingViolationWithoutHandleOfOursTriesShared) {
  fake.Expect("Establish").Handle(1);
  fake.Expect("List 1").Names({"Reader A 00 00"});
  fake.Expect("Connect 1 Reader A 00 00 excl").Rc(pcsc::kSharingViolation);
  // No handle of ours exists, so there is no Status step: the ladder goes straight to a shared
  // connection, and its failure is final.
  fake.Expect("Connect 1 Reader A 00 00 shared").Rc(pcsc::kSharingViolation);
  EXPECT_EQ(Connect(u"Reader A 00 00"), pcsc::kSharingViolation);
  EXPECT_EQ(slot, 0);  // reported with the sharing violation
  EXPECT_EQ(waits, (std::vector<int>{50}));
}

// The handle is kept and its card reset instead of being dropped. The transaction is begun anew on
// the same handle 7 before the ATR is read.
TEST_F(LadderTest, OtherErrorOnExistingHandleReconnectsWithReset) {
  ConnectA();
  fake.Expect("Connect 1 Reader A 00 00 excl").Rc(pcsc::kNoSmartcard);
  fake.Expect("Reconnect 7 excl reset").Protocol(pcsc::kProtocolT0);
  fake.Expect("Begin 7");
  fake.Expect("Status 7").Answer(kAtr);
  EXPECT_EQ(Connect(u"Reader A 00 00"), 0);
  EXPECT_EQ(waits, (std::vector<int>{20}));
}

// The same error as in the test above, but with no handle to reconnect there is no recovery step,
// and slot stays at -1.
TEST_F(LadderTest, NoCardWithoutHandleIsReturnedAlone) {
  fake.Expect("Establish").Handle(1);
  fake.Expect("List 1").Names({"Reader A 00 00"});
  fake.Expect("Connect 1 Reader A 00 00 excl").Rc(pcsc::kNoSmartcard);
  EXPECT_EQ(Connect(u"Reader A 00 00"), pcsc::kNoSmartcard);
  EXPECT_EQ(slot, -1);
}

// A failed look-up is not an error: after the second listing the reader is still connected under
// the name asked for. It is then reported as slot 0, the slot that the first listed reader
// otherwise has.
TEST_F(LadderTest, NinthReaderIsNotFoundByNameAndUsesSlotZero) {
  std::vector<std::string> names;
  for (int i = 1; i <= 9; ++i) names.push_back("Reader " + std::to_string(i));
  fake.Expect("Establish").Handle(1);
  fake.Expect("List 1").Names(names);
  fake.Expect("List 1").Names(names);  // the refill after a failed look-up
  fake.Expect("Connect 1 Reader 9 excl").Handle(5).Protocol(pcsc::kProtocolT1);
  fake.Expect("Status 5").Answer(kAtr);
  EXPECT_EQ(Connect(u"Reader 9"), 0);
  EXPECT_EQ(slot, 0);
}

TEST_F(LadderTest, AtrIsCutToEightyBytes) {
  fake.Expect("Establish").Handle(1);
  fake.Expect("List 1").Names({"Reader A 00 00"});
  fake.Expect("Connect 1 Reader A 00 00 excl").Handle(7).Protocol(pcsc::kProtocolT1);
  // The 100 bytes are more than the limit; the rest is dropped and the connect still succeeds.
  fake.Expect("Status 7").Bytes(std::vector<uint8_t>(100, 0x3B));
  EXPECT_EQ(Connect(u"Reader A 00 00"), 0);
  EXPECT_EQ(atr.size(), kMaxAtrBytes);
}

TEST_F(LadderTest, ReleaseContextForgetsHandlesWithoutDisconnecting) {
  ConnectA();
  // Only the release is scripted, so a Disconnect for handle 7 would fail the test as an
  // unexpected call.
  fake.Expect("Release 1");
  EXPECT_EQ(layer.Pcsc_ReleaseContext(), 0);
  EXPECT_EQ(waits, (std::vector<int>{100}));
  EXPECT_EQ(layer.SlotReaderName(0), u"");
  fake.Expect("Establish").Handle(2);
  // The names were forgotten along with the handles, so the readers have to be listed again under
  // the new context.
  fake.Expect("List 2").Names({"Reader A 00 00"});
  fake.Expect("Connect 2 Reader A 00 00 excl").Handle(13).Protocol(pcsc::kProtocolT1);
  fake.Expect("Status 13").Answer(kAtr);
  EXPECT_EQ(Connect(u"Reader A 00 00"), 0);
}

// Where Pcsc_Connect would go on to a shared attempt, this call hands the violation back with no
// pause and no slot.
TEST_F(LadderTest, ConnectOnlyReturnsSharingViolationAtOnce) {
  fake.Expect("Establish").Handle(1);
  fake.Expect("List 1").Names({"Reader A 00 00"});
  fake.Expect("Connect 1 Reader A 00 00 excl").Rc(pcsc::kSharingViolation);
  EXPECT_EQ(layer.Pcsc_ConnectOnly(u"Reader A 00 00", atr, slot), pcsc::kSharingViolation);
  EXPECT_EQ(slot, -1);
  EXPECT_TRUE(waits.empty());
}

TEST_F(LadderTest, ConnectOnlyRecoversOtherErrorsWithNewContext) {
  fake.Expect("Establish").Handle(1);
  fake.Expect("List 1").Names({"Reader A 00 00"});
  fake.Expect("Connect 1 Reader A 00 00 excl").Rc(pcsc::kUnexpected);
  fake.Expect("Release 1");
  fake.Expect("Establish").Handle(2);
  fake.Expect("Connect 2 Reader A 00 00 excl").Handle(4).Protocol(pcsc::kProtocolT0);
  // The repeated connect is exclusive, yet a transaction is begun here, unlike after a renewed
  // context in Pcsc_Connect.
  fake.Expect("Begin 4");
  fake.Expect("Status 4").Answer(kAtr);
  EXPECT_EQ(layer.Pcsc_ConnectOnly(u"Reader A 00 00", atr, slot), 0);
  EXPECT_EQ(waits, (std::vector<int>{30, 30}));
}

TEST(PcscDisconnect, ByName) {
  struct Case {
    const char16_t* name;  // nullptr: no name
    bool disconnectsAll;
    bool disconnectsA;
  };
  // A missing name and the three words below it, in mixed case, all mean every reader. A real name
  // means that reader alone, and the last row expects no Disconnect call at all, though the result
  // is still 0.
  const Case cases[] = {
      {nullptr, true, true},
      {u"NULL", true, true},
      {u"nullReader", true, true},
      {u"UnDefined", true, true},
      {u"Reader A 00 00", false, true},
      {u"", false, false},
  };
  for (const Case& c : cases) {
    // A string cannot be built from a null pointer, so the missing name gets a placeholder here
    // and is passed as nullptr further down.
    std::u16string name = c.name ? c.name : u"";
    SCOPED_TRACE(c.name ? std::string(name.begin(), name.end()) : "(none)");
    ScriptedPcsc fake;
    std::vector<int> waits;
    PcscLayer layer(fake, [&](int ms) { waits.push_back(ms); });
    std::vector<uint8_t> atr;
    int slot = -1;
    fake.Expect("Establish").Handle(1);
    fake.Expect("List 1").Names({"Reader A 00 00", "Reader B 00 00"});
    fake.Expect("Connect 1 Reader A 00 00 excl").Handle(7).Protocol(pcsc::kProtocolT1);
    fake.Expect("Status 7").Answer(kAtr);
    fake.Expect("Connect 1 Reader B 00 00 excl").Handle(8).Protocol(pcsc::kProtocolT1);
    fake.Expect("Status 8").Answer(kAtr);
    ASSERT_EQ(layer.Pcsc_Connect(u"Reader A 00 00", atr, slot), 0);
    ASSERT_EQ(layer.Pcsc_Connect(u"Reader B 00 00", atr, slot), 0);
    // The script is strict about order: slot 0 is disconnected before slot 1.
    if (c.disconnectsA) fake.Expect("Disconnect 7 reset");
    if (c.disconnectsAll) fake.Expect("Disconnect 8 reset");
    EXPECT_EQ(layer.Pcsc_Disconnect(c.name ? &name : nullptr), 0);
    // The list also covers the two connects above, so a connect that succeeds at once adds no
    // pause.
    EXPECT_EQ(waits, (std::vector<int>{30}));
    // Disconnecting every slot also forgets the names.
    EXPECT_EQ(layer.SlotReaderName(1).empty(), c.disconnectsAll);
    fake.ExpectDone();
  }
}

// The empty name and the one of 64 characters are skipped, while 63 characters still fit. That
// leaves M and R1 to R17, 18 names; the table takes M at 0 and R1 to R15 at 1 to 15, and R16 and
// R17 are dropped.
TEST_F(LadderTest, ListReadersSkipsNamesThatDoNotFitAndStopsAtSixteen) {
  std::vector<std::string> names{"", std::string(64, 'L'), std::string(63, 'M')};
  for (int i = 1; i <= 17; ++i) names.push_back("R" + std::to_string(i));
  fake.Expect("Establish").Handle(1);
  fake.Expect("List 1").Names(names);
  ReaderNameTable table;
  int count = 0;
  EXPECT_EQ(layer.Pcsc_ListReaders(table, count), 0);
  ASSERT_EQ(count, 16);
  EXPECT_EQ(table[0], std::u16string(63, u'M'));
  EXPECT_EQ(table[1], u"R1");
  EXPECT_EQ(table[15], u"R15");
}

TEST_F(LadderTest, ListReadersLongerThanTheListBufferFails) {
  // That is 1038 units. The call fails as a whole and reports no names, and the context is not
  // renewed for this error.
  std::vector<std::string> names(17, std::string(60, 'N'));  // 17 * 61 + 1 units > 1024
  fake.Expect("Establish").Handle(1);
  fake.Expect("List 1").Names(names);
  ReaderNameTable table;
  int count = 0;
  EXPECT_EQ(layer.Pcsc_ListReaders(table, count), pcsc::kInsufficientBuffer);
  EXPECT_EQ(count, 0);
}

// Both attempts to get a context fail, 50 ms apart. The caller then sees the layer's own code
// instead of the service's error.
TEST_F(LadderTest, ListReadersWithoutServiceAnswers1404AfterSecondTry) {
  fake.Expect("Establish").Rc(pcsc::kNoService);
  fake.Expect("Establish").Rc(pcsc::kNoService);
  ReaderNameTable table;
  int count = 0;
  EXPECT_EQ(layer.Pcsc_ListReaders(table, count), rc::kReaderUnavailable);
  EXPECT_EQ(waits, (std::vector<int>{50}));
}

// The second listing's error is returned as it is; a third attempt would be an unexpected call.
TEST_F(LadderTest, FailedListingRenewsTheContextOnce) {
  fake.Expect("Establish").Handle(1);
  fake.Expect("List 1").Rc(pcsc::kNoReadersAvailable);
  fake.Expect("Release 1");
  fake.Expect("Establish").Handle(2);
  fake.Expect("List 2").Rc(pcsc::kNoReadersAvailable);
  ReaderNameTable table;
  int count = 0;
  EXPECT_EQ(layer.Pcsc_ListReaders(table, count), pcsc::kNoReadersAvailable);
  EXPECT_EQ(waits, (std::vector<int>{10, 100}));
}

// A watcher thread's disconnect waits for a running exchange to end.
TEST_F(LadderTest, DisconnectFromAnotherThreadDoesNotOverlapAnExchange) {
  ConnectA();
  // The command is the header 00 20 00 10, the length 08 and the eight data bytes. The delay keeps
  // this call in progress for 100 ms, which gives the disconnect time to run into it.
  fake.Expect("Transmit 7 T1 0020001008FFFFFFFFFFFFFFFF cap=256").Answer("9000").Delay(std::chrono::milliseconds(100));
  fake.Expect("Disconnect 7 reset");
  const uint8_t block[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::thread exchange([&] {
    EXPECT_EQ(layer.Pcsc_Transmit(0, {.cla = 0, .ins = 0x20, .p1 = 0, .p2 = 0x10, .data = block}).status, 0);
  });
  // Lets the exchange reach its delayed Transmit first. A disconnect that came earlier would not
  // match the front of the script.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::thread watcher([&] { layer.Pcsc_Disconnect(nullptr); });
  exchange.join();
  watcher.join();
  // Read after both threads have ended. A peak of 1 means that the disconnect waited outside the
  // service until Transmit had returned.
  EXPECT_EQ(fake.maxConcurrent(), 1);
}

}  // namespace
}  // namespace zk::card
