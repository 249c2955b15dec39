/*
 * Deciphers a record from the page, has the card write it and returns the card's TAC enciphered
 * under the session key. WriteRecordWithSNUMTACProc first prepares what needs no card, the PIN and
 * the plain record, so a record that cannot be deciphered ends the call before the reader is
 * touched. It then reconnects the reader and hands over to CardPart, which checks the card,
 * verifies the PIN in kModePinOnHost and writes. The serial number and TAC reach the caller
 * through the references in out, and the TAC is read back from there to be enciphered.
 */
#include "transactions/record_write.h"

#include <optional>
#include <vector>

#include "base/return_codes.h"
#include "base/text.h"
#include "card/card_connection.h"
#include "card/card_serial.h"
#include "card/fisc_commands.h"
#include "card/pin_block.h"
#include "card/pin_operations.h"
#include "crypto/crypto_context.h"
#include "crypto/key_table.h"
#include "crypto/session_key.h"
#include "transactions/transport_pin.h"

namespace zk::transactions {
namespace {

constexpr size_t kCipherBlockHex = 8;
// Layout of the write answer: SNUM is bytes 1 to 8 and TAC bytes 11 to 18, so a usable answer has
// at least 19 bytes.
constexpr size_t kSnumOffset = 1;
constexpr size_t kSnumLength = 8;
constexpr size_t kTacOffset = 11;
constexpr size_t kTacBytes = 8;
constexpr int32_t kSw6610 = 0x6610;
constexpr int32_t kTacDataLength = 8;

// Only the first character counts: "1" and "10" switch the flag on; null, an empty text and "0" do
// not.
bool FlagSet(const std::u16string* text) { return text && !text->empty() && (*text)[0] == u'1'; }

// The deciphered text back to the plain bytes: one byte per unit, or the
// UTF-16 units' bytes when the plain bytes read as wide text.
std::vector<uint8_t> PlainBytes(const std::u16string& text, size_t length) {
  std::vector<uint8_t> bytes;
  // With length 16, a text of 16 units gives one byte each, while 8 units give two bytes each, low
  // byte first: 0x4241 becomes 0x41, 0x42. In the second form bytes beyond length are cut off, and
  // a shortfall is not padded.
  if (text.size() == length) {
    for (char16_t c : text) bytes.push_back(static_cast<uint8_t>(c));
  } else {
    for (char16_t c : text) {
      bytes.push_back(static_cast<uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.resize(std::min(bytes.size(), length));
  }
  return bytes;
}

int32_t CheckOrSelect(FlowServices& s, int slot, const RecordWriteRequest& r) {
  if (FlagSet(r.serialCheck)) {
    if (!r.expectedSerial) return rc::kMissingText;
    return card::FiscII_CheckCardSN(s.layer, s.log, slot, card::NarrowText(*r.expectedSerial)) == 0
               ? 0
               : rc::kSerialCheckFailed;
  }
  card::FiscII_SelectFiscIIAID(s.layer, slot, s.log);  // its result is not examined
  return 0;
}

// The card part on the connected slot.
int32_t CardPart(FlowServices& s, int& slot, const RecordWriteRequest& r, const std::vector<uint8_t>& record,
                 const std::optional<SecureU16Text>& pin, bool pinOverLong, RecordWriteFields& out) {
  s.log.LogNarrow("  [WriteRecordWithSNUMTACProc]");
  if (!r.serialCheck) return rc::kMissingText;
  if (record.size() > kMaxRecordBytes) return rc::kBadParameter;
  // The caller fills in a PIN only for kModePinOnHost, so a mode that is neither this nor
  // kModePinVerified also ends here.
  if (r.mode != kModePinVerified && !pin) return rc::kMissingText;
  if (int32_t code = CheckOrSelect(s, slot, r); code != 0) return code;
  if (r.mode == kModePinOnHost) {
    s.log.LogNarrow("  [WriteRecordWithSnumTAC - Confirm]");
    if (!s.dialogs.ConfirmCardReinsert(s.layer, slot, *r.dialogText)) return rc::kTxNotConfirmed;
    // The re-inserted card has a new handle.
    s.layer.Pcsc_Disconnect(r.reader);
    std::vector<uint8_t> atr;
    s.layer.Pcsc_Connect(*r.reader, atr, slot);
    // The card put back may be another one, so the check or select is repeated before the PIN goes
    // to it.
    if (int32_t code = CheckOrSelect(s, slot, r); code != 0) return code;
    if (pinOverLong || pin->size() < card::kMinPinLength || pin->size() > card::kMaxPinLength) return rc::kTextLength;
    card::PinBlock block;
    {
      SecureText narrow = NarrowPin(pin->view());
      if (!card::BuildPinBlock(narrow.view(), block)) return rc::kBadParameter;
    }
    int32_t verify = card::FiscII_VerifyPIN(s.layer, slot, block, s.log);
    if (verify == card::kSwPinBlocked6620) return rc::kPinBlocked;
    // VERIFY 6608 shares its code with status 6610 of the write below; a failure that is neither
    // 6620 nor 6608 goes back as the raw card status.
    if (verify == card::kSwPinWrong6608) return rc::kRecordWriteRefused;
    if (!card::CardOk(verify)) return verify;
  }
  std::vector<uint8_t> answer;
  int32_t write;
  {
    WaitCursor busy(s.dialogs);
    write = card::FiscII_WriteRecordWith_SNUM_Tac(s.layer, slot, record, answer, s.log);
  }
  if (write == kSw6610) return rc::kRecordWriteRefused;
  if (write == card::kSwKeypad69F0) return rc::kCancelled;
  if (!card::CardOk(write) || answer.size() < kTacOffset + kTacBytes) return rc::kRecordWriteFailed;
  // Reached only with a complete answer: after an earlier failure the caller's strings keep what
  // they held.
  out.respSNUM.clear();
  out.respTAC.clear();
  out.respSNUM = WidenBytes(std::string_view(reinterpret_cast<const char*>(answer.data()) + kSnumOffset, kSnumLength));
  out.respTAC = WidenBytes(HexUpper(std::span(answer).subspan(kTacOffset, kTacBytes)));
  return 0;
}

// The PIN the card part verifies.
struct PinHolder {
  // Stays empty when no PIN text came or the transport form could not be decoded; CardPart then
  // answers kMissingText.
  std::optional<SecureU16Text> pin;
  bool overLong = false;  // a transport text over 128 characters
};

// A PIN the page sent enciphered under the session key: the whole text is
// the cipher (hex), so its length is even; a text longer than any PIN's
// cipher is refused as a PIN of the wrong length.
int32_t DecipherPin(FlowServices& s, const RecordWriteRequest& r, PinHolder& pin) {
  if (r.pinText->size() % 2 != 0 || r.pinText->size() > kMaxEncipheredPinHex) return rc::kTextLength;
  if (!s.crypto) return rc::kCipherFailed;
  std::u16string text;
  WipeOnExit wipe(text);
  // Two hex characters make one byte, so a text of 64 characters gives a dataLen of 32.
  const auto dataLen = static_cast<int32_t>(r.pinText->size() / 2);
  if (crypto::subDESDecipherText(*s.crypto, s.log, r.sessionKey, r.sessionKeyHash, dataLen, r.pinText, text) != 0)
    return rc::kCipherFailed;
  pin.pin = SecureU16Text(text);
  return 0;
}

}  // namespace

int32_t WriteRecordWithSNUMTACProc(FlowServices services, const RecordWriteRequest& request, RecordWriteFields out,
                                   std::u16string& encTac) {
  FlowServices& s = services;
  const RecordWriteRequest& r = request;
  const size_t cipherUnits = r.record ? r.record->size() : 0;
  if (cipherUnits % kCipherBlockHex != 0 || cipherUnits > kMaxRecordCipherHex) return rc::kTextLength;

  PinHolder pin;
  if (r.mode == kModePinOnHost) {
    if (!r.dialogText) return rc::kMissingText;
    if (FlagSet(r.pinEnciphered)) {
      if (r.pinText) {
        if (int32_t code = DecipherPin(s, r, pin); code != 0) return code;
      }
    } else if (std::optional<DecodedPin> decoded = DecodeTransportPin(
                   r.pinText, r.sessionKey ? std::u16string_view(*r.sessionKey) : std::u16string_view())) {
      pin.pin = std::move(decoded->digits);
      pin.overLong = decoded->overLong;
    }
  }

  std::vector<uint8_t> record;
  {
    if (!s.crypto || !r.sessionKey) return rc::kBadParameter;
    crypto::LoadedKeys loaded(*s.crypto);
    std::u16string plain;
    int32_t length = static_cast<int32_t>(cipherUnits);
    if (crypto::SessionDecipherField(*s.crypto, plain, r.sessionKeyHash, r.sessionKey, length, r.record) != 0)
      return rc::kBadParameter;
    record = PlainBytes(plain, static_cast<size_t>(length));
  }

  // The Snd form relies on a PIN verified before, on this connection or the
  // page's (a reader keypad): the card must keep it across the reconnect.
  card::subDisconnectCardNoInit(
      s.layer, s.log, r.reader,
      r.mode == kModePinVerified ? card::CardDisposition::Leave : card::CardDisposition::Reset);
  if (!r.reader || !r.expectedSerial) return rc::kMissingText;
  int slot = -1;
  std::string atr;
  if (int32_t code = card::subConnectCard(s.layer, s.log, *r.reader, slot, atr); code != 0) return code;

  int32_t code = CardPart(s, slot, r, record, pin.pin, pin.overLong, out);
  // The result is looked at only after this call; returning on the code first would leave the
  // reader connected after a failure.
  card::subDisconnectReader(s.layer, s.log, r.reader);
  if (code != 0) return code;

  // The card has already written the record by now, so a failure here loses only encTac; respSNUM
  // and respTAC stay set.
  const std::u16string tac = out.respTAC.substr(0, kTacHexLength);
  int enc = crypto::subDESEncipher(*s.crypto, s.log, r.sessionKeyHash, r.sessionKey, kTacDataLength, &tac, encTac);
  s.log.Logf("  [subDESEncipher, rc = 0x%x]", static_cast<uint32_t>(enc));
  return enc;
}

}  // namespace zk::transactions
