#include "card/pin_operations.h"

#include "card/card_connection.h"
#include "card/card_serial.h"
#include "card/fisc_commands.h"
#include "card/pin_block.h"

namespace zk::card {
namespace {

constexpr int kClassificationLimit = 10;

// Verify codes.
constexpr int32_t kVerifyBadLength = 0x2001002;
constexpr int32_t kVerifyNotDigits = 0x3001001;
constexpr int32_t kVerifySelectFailed = 0x4001200;
constexpr int32_t kVerifyBlockFailed = 0x4001001;
constexpr int32_t kVerify6608 = 0x5001206;
constexpr int32_t kVerify6620 = 0x6001203;
constexpr int32_t kVerify69F0 = 0x6001403;
constexpr int32_t kVerifyStep = 0x06000000;

// Change codes.
constexpr int32_t kChangeNoReader = 0x1001003;
constexpr int32_t kChangeSndNoReader = 0x1003;
constexpr int32_t kChangeBadLength = 0x2001002;
constexpr int32_t kChangeOldNotDigits = 0x3001001;
constexpr int32_t kChangeNewNotDigits = 0x4001001;
constexpr int32_t kChangeSelectFailed = 0x5001200;
constexpr int32_t kChangeSerialMismatch = 0x6001402;
constexpr int32_t kChangeOldBlockFailed = 0x7001001;
constexpr int32_t kChange6608 = 0x8001206;
constexpr int32_t kChange6620 = 0x8001203;
constexpr int32_t kChangeStep = 0x08000000;
constexpr int32_t kChangeSelectEfFailed = 0x9001201;
constexpr int32_t kChangeNewBlockFailed = 0xA001001;
constexpr int32_t kChangeUpdateFailed = 0xB001209;
constexpr int32_t kChangeKeypad69F0 = 0xB001403;

uint32_t Hex(int32_t rc) { return static_cast<uint32_t>(rc); }

bool PinLengthOk(std::string_view pin) { return pin.size() >= kMinPinLength && pin.size() <= kMaxPinLength; }

int32_t MapVerify(int32_t rc, bool keypad) {
  if (CardOk(rc)) return 0;
  if (rc == kSwPinBlocked6608) return kVerify6608;
  if (rc == kSwPin6620) return kVerify6620;
  if (keypad && rc == kSwKeypad69F0) return kVerify69F0;
  return rc | kVerifyStep;
}

// Step 1 of the host and Snd variants: the PIN text to pack, or an error.
int32_t CheckedPinText(std::string_view pin, std::string_view& text) {
  if (pin.empty()) {
    text = kEmptyPinText;
    return 0;
  }
  if (!PinLengthOk(pin)) return kVerifyBadLength;
  if (!AllDigits(pin)) return kVerifyNotDigits;
  text = pin;
  return 0;
}

int32_t VerifyWithBlock(PcscLayer& layer, CDataProcess& log, int slot, std::string_view pin, const char* logLine,
                        bool keypad) {
  std::string_view text;
  if (int32_t rc = CheckedPinText(pin, text); rc != 0) return rc;
  if (!CardOk(SelectFiscIIApplication(layer, slot))) return kVerifySelectFailed;
  PinBlock block;
  if (!BuildPinBlock(text, block)) return kVerifyBlockFailed;
  int32_t rc = VerifyPinBlock(layer, slot, block);
  log.Logf(logLine, Hex(rc));
  return MapVerify(rc, keypad);
}

}  // namespace

int32_t subVerifyPINHost(PcscLayer& layer, CDataProcess& log, int slot, std::string_view pin) {
  return VerifyWithBlock(layer, log, slot, pin, "    subVerifyPIN, rc=0x%x", false);
}

int32_t subVerifyPINSnd(PcscLayer& layer, CDataProcess& log, int slot, std::string_view pin) {
  return VerifyWithBlock(layer, log, slot, pin, "    subVerifyPINSnd, rc=0x%x", true);
}

int32_t subVerifyPINAcr86(PcscLayer& layer, CDataProcess& log, int slot, std::string_view pin) {
  if (!pin.empty()) {
    if (!PinLengthOk(pin)) return kVerifyBadLength;
    if (!AllDigits(pin)) return kVerifyNotDigits;
  }
  if (!CardOk(SelectFiscIIApplication(layer, slot))) return kVerifySelectFailed;
  int32_t rc;
  if (pin.empty()) {
    rc = VerifyOnReaderKeypad(layer, slot);
  } else {
    PinBlock block;
    if (!BuildPinBlock(pin, block)) return kVerifyBlockFailed;
    rc = VerifyPinBlock(layer, slot, block);
  }
  log.Logf("    subVerifyPINAcr86, rc=0x%x", Hex(rc));
  return MapVerify(rc, false);
}

int32_t subVerifyPINProc(PcscLayer& layer, CDataProcess& log, std::string_view readerName, int slot,
                         std::string_view pin) {
  int pinClass = ClassifyReader(readerName);
  int32_t rc;
  if (pinClass > kClassificationLimit)
    rc = kNoReaderForPin;
  else if (pinClass == 2)
    rc = subVerifyPINAcr86(layer, log, slot, pin);
  else if (pinClass == 1 || pinClass == 3)
    rc = subVerifyPINSnd(layer, log, slot, pin);
  else
    rc = subVerifyPINHost(layer, log, slot, pin);
  log.Logf("  [subVerifyPINProc, rc=0x%x]", Hex(rc));
  return rc;
}

int32_t subVerifyPIN(PcscLayer& layer, CDataProcess& log, int slot, const std::u16string* pin) {
  SecureText narrow = NarrowSecret(pin);
  if (!narrow.empty()) {
    int32_t rc = subVerifyPINHost(layer, log, slot, narrow.view());
    log.Logf("  [subVerifyPIN, rc=0x%x]", Hex(rc));
    return rc;
  }
  std::string reader = NarrowText(layer.SlotReaderName(slot));
  int32_t rc = subVerifyPINProc(layer, log, reader, slot, {});
  log.Logf("  [subVerifyPINProc, rc=0x%x]", Hex(rc));
  return rc;
}

int32_t DialogVerifyPIN(PcscLayer& layer, CDataProcess& log, const std::u16string* pin, const std::u16string* reader) {
  SecureText narrow = NarrowSecret(pin);
  int slot = -1;
  std::string atr;
  if (!reader || subConnectCard(layer, log, *reader, slot, atr) != 0) {
    subDisconnectCardNoInit(layer, log, reader);
    return kDialogNoReader;
  }
  int32_t rc = subVerifyPINHost(layer, log, slot, narrow.view());
  subDisconnectCardNoInit(layer, log, reader);
  return rc;
}

int32_t subChangePIN(PcscLayer& layer, CDataProcess& log, const std::u16string* reader, std::string_view oldPin,
                     std::string_view newPin, std::string_view expectedSerial, int checkFlag) {
  log.LogNarrow("    subChangePIN");
  if (!reader || reader->empty()) return kChangeNoReader;
  int slot = -1;
  std::string atr;
  if (int32_t rc = subConnectCard(layer, log, *reader, slot, atr); rc != 0) {
    subDisconnectCardNoInit(layer, log, reader);
    return rc;
  }
  if (!PinLengthOk(oldPin) || !PinLengthOk(newPin)) return kChangeBadLength;
  if (!AllDigits(oldPin)) return kChangeOldNotDigits;
  if (!AllDigits(newPin)) return kChangeNewNotDigits;
  if (!CardOk(SelectFiscIIApplication(layer, slot))) return kChangeSelectFailed;
  if (checkFlag == 1 && FiscII_CheckCardSN(layer, log, slot, expectedSerial) != 0) return kChangeSerialMismatch;
  {
    PinBlock block;
    if (!BuildPinBlock(oldPin, block)) return kChangeOldBlockFailed;
    int32_t rc = VerifyPinBlock(layer, slot, block);
    if (rc == kSwPinBlocked6608) return kChange6608;
    if (rc == kSwPin6620) return kChange6620;
    if (!CardOk(rc)) return rc | kChangeStep;
  }
  if (!CardOk(FiscII_SelectEF(layer, slot, kEf00C2))) return kChangeSelectEfFailed;
  {
    PinBlock block;
    if (!BuildPinBlock(newPin, block)) return kChangeNewBlockFailed;
    if (!CardOk(FiscII_UpdatePinRecord(layer, slot, block))) return kChangeUpdateFailed;
  }
  subDisconnectCardNoInit(layer, log, reader);
  return 0;
}

int32_t subChangePINSnd(PcscLayer& layer, CDataProcess& log, const std::u16string* reader) {
  log.LogNarrow("    subChangePINSnd");
  if (!reader || reader->empty()) return kChangeSndNoReader;
  int slot = -1;
  std::string atr;
  if (int32_t rc = subConnectCard(layer, log, *reader, slot, atr); rc != 0) {
    subDisconnectCardNoInit(layer, log, reader);
    return rc;
  }
  uint32_t selectLength = 0;
  if (!CardOk(SelectFiscIIApplication(layer, slot, &selectLength))) return kChangeSelectFailed;
  if (!CardOk(FiscII_SelectEF(layer, slot, kEf00C2))) return kChangeSelectEfFailed;
  int32_t rc = VerifyOpeningKeypadChange(layer, slot);
  if (CardOk(rc)) {
    subDisconnectCardNoInit(layer, log, reader);
    return 0;
  }
  if (rc == kSwPinBlocked6608) return kChange6608;
  if (rc == kSwPin6620) return kChange6620;
  if (rc == kSwKeypad69F0) return kChangeKeypad69F0;
  return rc | kChangeStep;
}

int32_t subChangePINProc(PcscLayer& layer, CDataProcess& log, const std::u16string* reader,
                         const std::u16string* oldPin, const std::u16string* newPin,
                         const std::u16string* expectedSerial, int checkFlag) {
  log.Logf("  [subChangePINProc, rc=0x%x]", 0u);
  std::string readerName = reader ? NarrowText(*reader) : std::string();
  SecureText oldText = NarrowSecret(oldPin);
  SecureText newText = NarrowSecret(newPin);
  std::string serial = expectedSerial ? NarrowText(*expectedSerial) : std::string();
  int pinClass = ClassifyReader(readerName);
  if (pinClass > kClassificationLimit) return kNoReaderForPin;
  int32_t rc;
  if (pinClass == 1 || pinClass == 3)
    rc = subChangePINSnd(layer, log, reader);
  else
    rc = subChangePIN(layer, log, reader, oldText.view(), newText.view(), serial, checkFlag);
  log.Logf("    subChangePINProc, rc=0x%x", Hex(rc));
  return rc;
}

}  // namespace zk::card
