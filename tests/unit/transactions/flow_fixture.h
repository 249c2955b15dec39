// A scripted card in "Generic Smart Card Reader 00 00" for the flow tests,
// with the APDUs the flows send spelled out once.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto_context.h"
#include "crypto_test_support.h"
#include "fake_dialogs.h"
#include "scripted_pcsc.h"
#include "transactions/transaction_flows.h"

namespace zk::transactions::testing {

inline constexpr char kReaderName[] = "Generic Smart Card Reader 00 00";
inline constexpr char16_t kReader16[] = u"Generic Smart Card Reader 00 00";
inline constexpr char kSelectApp[] = "Transmit 7 T1 00A4040008A00000017295000100 cap=256";
inline constexpr char kReadSerial[] = "Transmit 7 T1 00B0000010 cap=256";
inline constexpr char kSerialAnswer[] =
    "00000000998001234567890100000000"
    "9000";
inline constexpr char16_t kSerial[] = u"9980012345678901";
inline constexpr char kSelect1001[] = "Transmit 7 T1 00A40200021001 cap=256";
inline constexpr char kReadRun[] = "Transmit 7 T1 00B20105000000 cap=512";
inline constexpr char kDisconnect[] = "Disconnect 7 reset";
// Records 1..3 of EF 1001: issuer "99800000", a 30-byte remark, an account.
inline constexpr char kRecord1[] =
    "0108"
    "3939383030303030";
inline constexpr char kRecord2[] =
    "021E"
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D";
inline constexpr char kRecord3[] =
    "0310"
    "30313233343536373839303132333435";
// The WRITE answer: SNUM "00000042", key version 0001, TAC 1122334455667788.
inline constexpr char kWriteAnswer[] =
    "00"
    "3030303030303432"
    "0001"
    "1122334455667788"
    "9000";

std::string HexOf(std::string_view text);

class FlowTest : public ::testing::Test {
 protected:
  FlowTest() : layer(fake, [](int) {}) {}
  void TearDown() override { fake.ExpectDone(); }

  // The first connect establishes the context; later ones reuse it.
  void ExpectConnect() {
    if (!connectedOnce_) {
      fake.Expect("Establish").Handle(1);
      fake.Expect("List 1").Names({kReaderName});
      connectedOnce_ = true;
    }
    fake.Expect(std::string("Connect 1 ") + kReaderName + " excl").Handle(7).Protocol(platform::pcsc::kProtocolT1);
    fake.Expect("Status 7").Answer("3B00");
  }
  // The flow's SELECT, then the serial read after its own SELECT.
  void ExpectSerialCheck() {
    fake.Expect(kSelectApp).Answer("9000");
    fake.Expect(kSelectApp).Answer("9000");
    fake.Expect(kReadSerial).Answer(kSerialAnswer);
  }
  void ExpectWrite(const std::string& recordHex, const std::string& answer = kWriteAnswer) {
    char lc[3];
    std::snprintf(lc, sizeof lc, "%02X", static_cast<unsigned>(recordHex.size() / 2));
    fake.Expect("Transmit 7 T1 00E21080" + std::string(lc) + recordHex + "00 cap=256").Answer(answer);
  }
  void ExpectTrailer() {
    fake.Expect(kSelect1001).Answer("9000");
    fake.Expect(kReadRun).Answer(std::string(kRecord1) + kRecord2 + kRecord3 + "9000");
  }

  ResponseFields Out() { return {snum, tac, time, issuer, remark, account}; }
  FlowServices Services(crypto::CryptoContext* crypto = nullptr) { return {layer, crypto, dialogs, log}; }

  card::testing::ScriptedPcsc fake;
  card::PcscLayer layer;
  CDataProcess log;
  FakeDialogs dialogs;
  std::u16string snum, tac, time, issuer, remark, account;

 private:
  bool connectedOnce_ = false;
};

// A deployment's crypto context and a session key the bank would send.
struct SessionFixture {
  SessionFixture();
  std::unique_ptr<crypto::CryptoContext> crypto;
  std::vector<uint8_t> key;  // 16 bytes
  std::u16string keyText;    // enciphered under the agent key, 256 hex characters
  std::u16string hashText;   // SHA-1 of the key, 40 hex characters
};

}  // namespace zk::transactions::testing
