/*
 * Runs PIN verification and PIN change as fixed sequences of card commands and turns the card's
 * answers into the agent's return codes. The Proc functions classify the reader by name and pick
 * the variant that suits it. Verification expects a slot that is already connected, while the
 * change functions and the dialog entry connect the reader themselves. Each sequence selects the
 * application before a PIN is presented, and the log lines written here carry result codes, not
 * PINs.
 */
#include "card/pin_operations.h"

#include "base/return_codes.h"
#include "card/card_connection.h"
#include "card/card_serial.h"
#include "card/fisc_commands.h"
#include "card/pin_block.h"

namespace zk::card {
namespace {

constexpr int kClassificationLimit = 10;

// Verify codes.

// Change codes.

uint32_t Hex(int32_t rc) { return static_cast<uint32_t>(rc); }

bool PinLengthOk(std::string_view pin) { return pin.size() >= kMinPinLength && pin.size() <= kMaxPinLength; }

// Only the Snd variant passes keypad as true; for the others 69F0 takes the last line and comes
// back as a step code, like any unlisted status.
int32_t MapVerify(int32_t rc, bool keypad) {
  if (CardOk(rc)) return 0;
  if (rc == kSwPinWrong6608) return rc::kVerifyPinWrong;
  if (rc == kSwPinBlocked6620) return rc::kVerifyPinBlocked;
  if (keypad && rc == kSwKeypad69F0) return rc::kVerifyPinKeypadCancelled;
  return rc::AtStep(rc::kVerifyPinStep, rc);
}

// Step 1 of the host and Snd variants: the PIN text to pack, or an error.
int32_t CheckedPinText(std::string_view pin, std::string_view& text) {
  // An empty PIN skips the length check, because the 16 F characters used for it exceed the limit
  // of 12; packed, they give eight FF bytes.
  if (pin.empty()) {
    text = kEmptyPinText;
    return 0;
  }
  if (!PinLengthOk(pin)) return rc::kVerifyPinBadLength;
  if (!AllDigits(pin)) return rc::kVerifyPinNotDigits;
  text = pin;
  return 0;
}

int32_t VerifyWithBlock(PcscLayer& layer, CDataProcess& log, int slot, std::string_view pin, const char* logLine,
                        bool keypad) {
  std::string_view text;
  // The text is checked before the first card command, so a PIN of 5 or 13 digits never costs a
  // try on the card.
  if (int32_t rc = CheckedPinText(pin, text); rc != 0) return rc;
  if (!CardOk(FiscII_SelectFiscIIAID(layer, slot))) return rc::kVerifyPinSelectFailed;
  PinBlock block;
  if (!BuildPinBlock(text, block)) return rc::kVerifyPinBlockFailed;
  int32_t rc = FiscII_VerifyPIN(layer, slot, block);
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

// An empty PIN means keypad entry here, not the all-FF block of the other variants; a given PIN is
// checked and packed on the host.
int32_t subVerifyPINAcr86(PcscLayer& layer, CDataProcess& log, int slot, std::string_view pin) {
  if (!pin.empty()) {
    if (!PinLengthOk(pin)) return rc::kVerifyPinBadLength;
    if (!AllDigits(pin)) return rc::kVerifyPinNotDigits;
  }
  if (!CardOk(FiscII_SelectFiscIIAID(layer, slot))) return rc::kVerifyPinSelectFailed;
  int32_t rc;
  if (pin.empty()) {
    rc = VerifyOnReaderKeypad(layer, slot);
  } else {
    PinBlock block;
    if (!BuildPinBlock(pin, block)) return rc::kVerifyPinBlockFailed;
    rc = FiscII_VerifyPIN(layer, slot, block);
  }
  log.Logf("    subVerifyPINAcr86, rc=0x%x", Hex(rc));
  return MapVerify(rc, false);
}

int32_t subVerifyPINProc(PcscLayer& layer, CDataProcess& log, std::string_view readerName, int slot,
                         std::string_view pin) {
  int pinClass = ClassifyReader(readerName);
  int32_t rc;
  // A class above 10 ends here without a card command. Values not named below, such as 0 or 4,
  // fall to the host variant.
  if (pinClass > kClassificationLimit)
    rc = rc::kNoReader;
  else if (pinClass == 2)
    rc = subVerifyPINAcr86(layer, log, slot, pin);
  else if (pinClass == 1 || pinClass == 3)
    rc = subVerifyPINSnd(layer, log, slot, pin);
  else
    rc = subVerifyPINHost(layer, log, slot, pin);
  log.Logf("  [subVerifyPINProc, rc=0x%x]", Hex(rc));
  return rc;
}

// A given PIN goes to the host variant whatever the reader's class. Without one the slot's reader
// name decides: class 2 takes the PIN on the keypad, and the other accepted classes present the
// all-FF block.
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
    return rc::kReaderUnavailable;
  }
  // The verify result is kept across the disconnect, whose own outcome is not reported.
  int32_t rc = subVerifyPINHost(layer, log, slot, narrow.view());
  subDisconnectCardNoInit(layer, log, reader);
  return rc;
}

// subChangePIN and subChangePINSnd disconnect the reader only when the
// change succeeded (or the connect itself failed); any later failure leaves
// the card connected on purpose, as pages have always found it.
int32_t subChangePIN(PcscLayer& layer, CDataProcess& log, const std::u16string* reader, std::string_view oldPin,
                     std::string_view newPin, std::string_view expectedSerial, int checkFlag) {
  log.LogNarrow("    subChangePIN");
  if (!reader || reader->empty()) return rc::kChangePinNoReader;
  int slot = -1;
  std::string atr;
  if (int32_t rc = subConnectCard(layer, log, *reader, slot, atr); rc != 0) {
    subDisconnectCardNoInit(layer, log, reader);
    return rc;
  }
  // These checks follow the connect, so an error here returns with the card still connected. An
  // empty PIN fails on length.
  if (!PinLengthOk(oldPin) || !PinLengthOk(newPin)) return rc::kChangePinBadLength;
  if (!AllDigits(oldPin)) return rc::kChangePinOldNotDigits;
  if (!AllDigits(newPin)) return rc::kChangePinNewNotDigits;
  if (!CardOk(FiscII_SelectFiscIIAID(layer, slot))) return rc::kChangePinSelectFailed;
  // The serial is compared only when checkFlag is 1, and before the old PIN is presented, so a
  // mismatched card loses no try.
  if (checkFlag == 1 && FiscII_CheckCardSN(layer, log, slot, expectedSerial) != 0) return rc::kChangePinSerialMismatch;
  {
    // The inner scope ends the old PIN's block, and so wipes it, before the new one is built.
    PinBlock block;
    if (!BuildPinBlock(oldPin, block)) return rc::kChangePinOldBlockFailed;
    int32_t rc = FiscII_VerifyPIN(layer, slot, block);
    if (rc == kSwPinWrong6608) return rc::kChangePinWrong;
    if (rc == kSwPinBlocked6620) return rc::kChangePinBlocked;
    if (!CardOk(rc)) return rc::AtStep(rc::kChangePinStep, rc);
  }
  // Reached only once the card has accepted the old PIN; a failure here leaves that PIN in force,
  // since no update has been sent.
  if (!CardOk(FiscII_SelectEF(layer, slot, kEf00C2))) return rc::kChangePinSelectEfFailed;
  {
    PinBlock block;
    if (!BuildPinBlock(newPin, block)) return rc::kChangePinNewBlockFailed;
    if (!CardOk(FiscII_UpdatePinRecord(layer, slot, block))) return rc::kChangePinUpdateFailed;
  }
  subDisconnectCardNoInit(layer, log, reader);
  return 0;
}

int32_t subChangePINSnd(PcscLayer& layer, CDataProcess& log, const std::u16string* reader) {
  log.LogNarrow("    subChangePINSnd");
  if (!reader || reader->empty()) return rc::kMissingText;
  int slot = -1;
  std::string atr;
  if (int32_t rc = subConnectCard(layer, log, *reader, slot, atr); rc != 0) {
    subDisconnectCardNoInit(layer, log, reader);
    return rc;
  }
  if (!CardOk(FiscII_SelectFiscIIAID(layer, slot))) return rc::kChangePinSelectFailed;
  if (!CardOk(FiscII_SelectEF(layer, slot, kEf00C2))) return rc::kChangePinSelectEfFailed;
  int32_t rc = VerifyOpeningKeypadChange(layer, slot);
  if (CardOk(rc)) {
    subDisconnectCardNoInit(layer, log, reader);
    return 0;
  }
  if (rc == kSwPinWrong6608) return rc::kChangePinWrong;
  if (rc == kSwPinBlocked6620) return rc::kChangePinBlocked;
  if (rc == kSwKeypad69F0) return rc::kChangePinKeypadCancelled;
  return rc::AtStep(rc::kChangePinStep, rc);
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
  if (pinClass > kClassificationLimit) return rc::kNoReader;
  int32_t rc;
  // Class 2 takes the host path here, unlike in verification, so it needs both PINs as text.
  // Classes 1 and 3 ignore the PINs, the serial and checkFlag.
  if (pinClass == 1 || pinClass == 3)
    rc = subChangePINSnd(layer, log, reader);
  else
    rc = subChangePIN(layer, log, reader, oldText.view(), newText.view(), serial, checkFlag);
  log.Logf("    subChangePINProc, rc=0x%x", Hex(rc));
  return rc;
}

}  // namespace zk::card
