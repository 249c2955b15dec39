/*
 * Runs one transaction on a card: a record built from the page's fields is written, and the card's
 * SNUM and TAC are handed back. Both entry points decode the PIN first and then go through
 * ConnectStep, which connects the reader and lets CardPart check the request, select the card,
 * verify the PIN and write. RunTransactionEx3 also tests the session values before all this and
 * enciphers the TAC afterwards. Results gather in out, where respSNUM, respTAC and respTime change
 * only once the card's answer has been accepted.
 */
#include "transactions/transaction_flows.h"

#include <optional>

#include "base/return_codes.h"
#include "base/text.h"
#include "card/card_connection.h"
#include "card/card_serial.h"
#include "card/fisc_commands.h"
#include "card/pin_block.h"
#include "card/pin_operations.h"
#include "crypto/session_key.h"
#include "transactions/transport_pin.h"

namespace zk::transactions {
namespace {

// Bytes of the WRITE RECORD WITH SNUM/TAC answer.
constexpr size_t kSnumOffset = 1;
constexpr size_t kSnumLength = 8;
constexpr size_t kTacOffset = 11;
constexpr size_t kTacBytes = 8;
// 11 + 8 = 19 bytes: SNUM is bytes 1 to 8 and TAC bytes 11 to 18, and a shorter answer is refused
// even with a good status.
constexpr size_t kWriteAnswerBytes = kTacOffset + kTacBytes;
constexpr int32_t kSw6610 = 0x6610;
constexpr int32_t kTacDataLength = 8;

bool SessionValuesFit(const TransactionRequest& r) {
  return r.sessionKeyHash && r.sessionKeyHash->size() == kSessionKeyHashLength && r.sessionKey &&
         (r.sessionKey->size() == crypto::kRsaHexLong || r.sessionKey->size() == crypto::kRsaHexShort);
}

int32_t CheckSerial(FlowServices& s, int slot, const std::u16string& expected) {
  // An expected text longer than the serial number can never match it.
  const std::string narrow = card::NarrowText(expected);
  return card::FiscII_CheckCardSN(s.layer, s.log, slot, narrow) == 0 ? 0 : rc::kTxSerialMismatch;
}

int32_t SelectAndCheck(FlowServices& s, int slot, const TransactionRequest& r) {
  if (!card::CardOk(card::FiscII_SelectFiscIIAID(s.layer, slot, s.log))) return rc::kTxSelectFailed;
  // CardPart has refused a null expectedSerial before this runs.
  if (r.serialCheck == 1) return CheckSerial(s, slot, *r.expectedSerial);
  return 0;
}

int32_t VerifyTransportPin(FlowServices& s, int slot, const TransactionRequest& r, const DecodedPin& pin) {
  const std::u16string_view digits = pin.digits.view();
  // An unusable PIN is refused before the dialog opens, so the customer is not asked to re-insert
  // the card for nothing.
  if (pin.overLong || digits.size() < card::kMinPinLength || digits.size() > card::kMaxPinLength)
    return rc::kTxPinLength;
  card::PinBlock block;
  {
    SecureText narrow = NarrowPin(digits);
    if (!card::BuildPinBlock(narrow.view(), block)) return rc::kTxPinBlock;
  }
  if (r.dialogFlag == 1) {
    s.log.LogNarrow(ConfirmTag(r.kind));
    if (!s.dialogs.ConfirmCardReinsert(s.layer, slot, *r.dialogText)) return rc::kTxNotConfirmed;
    // Another card may have been put in, and the PIN must go only to one that passes the same
    // checks.
    if (int32_t code = SelectAndCheck(s, slot, r); code != 0) return code;
  }
  int32_t verify = card::FiscII_VerifyPIN(s.layer, slot, block, s.log);
  if (card::CardOk(verify)) return 0;
  if (verify == card::kSwPinBlocked6620) return rc::kTxPinBlocked;
  if (verify == card::kSwPinWrong6608) return rc::kTxPinWrong;
  // 6620 and 6608 have codes of their own; for another failure the card's status is passed on
  // together with the step.
  return rc::AtStep(rc::kTransactionVerifyStep, verify);
}

// The card part on the connected slot.
int32_t CardPart(FlowServices& s, int slot, const TransactionRequest& r, const std::optional<DecodedPin>& pin,
                 ResponseFields& out) {
  s.log.LogNarrow(FlowTag(r.kind));
  const RecordLayout& layout = LayoutOf(r.kind);
  // The request is checked before the first command goes to the card. Null fields are looked for
  // first because the length check and BuildRecord need the texts behind the pointers.
  for (const std::u16string* field : r.fields)
    if (!field) return rc::kTxFieldMissing;
  if (r.fields.size() != layout.fieldLengths.size() || !r.expectedSerial) return rc::kTxFieldMissing;
  // This test is what allows *pin and *r.dialogText to be dereferenced in the PIN step.
  if (r.mode == kModePinOnHost && (!pin || (r.dialogFlag == 1 && !r.dialogText))) return rc::kTxFieldMissing;
  if (!FieldsFit(layout, r.fields)) return rc::kTxFieldLength;

  if (int32_t code = SelectAndCheck(s, slot, r); code != 0) return code;
  if (r.mode == kModePinOnHost)
    if (int32_t code = VerifyTransportPin(s, slot, r, *pin); code != 0) return code;

  const std::vector<uint8_t> record = BuildRecord(r.fields);
  std::vector<uint8_t> answer;
  int32_t write;
  {
    WaitCursor busy(s.dialogs);
    write = card::FiscII_WriteRecordWith_SNUM_Tac(s.layer, slot, record, answer, s.log);
  }
  if (write == card::kSwKeypad69F0) return rc::kTxNotConfirmed;
  if (write == kSw6610) return rc::kTxWriteRefused;
  // An answer too short to hold SNUM and TAC is no proof of the transaction.
  if (!card::CardOk(write) || answer.size() < kWriteAnswerBytes) return rc::kTxWriteFailed;

  out.respSNUM.clear();
  out.respTAC.clear();
  // A layout without a time field does not set this again, so without the clear the time of an
  // earlier transaction would remain.
  out.respTime.clear();
  out.respSNUM = WidenBytes(std::string_view(reinterpret_cast<const char*>(answer.data()) + kSnumOffset, kSnumLength));
  out.respTAC = WidenBytes(HexUpper(std::span(answer).subspan(kTacOffset, kTacBytes)));
  if (layout.timeField) out.respTime = *r.fields[*layout.timeField];
  ReadTransactionTrailer(s.layer, slot, {out.issuer, out.remark, out.account});
  return 0;
}

// The PIN as decoded before the card is connected: the inquiries mask it
// with the expected serial number, the others with the SessionKey text.
std::optional<DecodedPin> DecodePin(const TransactionRequest& r) {
  // A PIN that cannot be decoded gives an empty result too; CardPart tells the cases apart by the
  // mode, after the connect, so a connect failure is reported first.
  if (r.mode != kModePinOnHost) return std::nullopt;
  const std::u16string* mask = r.kind == TransactionKind::Inquiry ? r.expectedSerial : r.sessionKey;
  return DecodeTransportPin(r.pinText, mask ? std::u16string_view(*mask) : std::u16string_view());
}

int32_t ConnectStep(FlowServices& s, const TransactionRequest& r, const std::optional<DecodedPin>& pin,
                    ResponseFields& out) {
  if (!r.reader || !r.expectedSerial) return rc::kMissingText;
  int slot = -1;
  std::string atr;
  if (int32_t code = card::subConnectCard(s.layer, s.log, *r.reader, slot, atr); code != 0) {
    card::subDisconnectCardNoInit(s.layer, s.log, r.reader);
    return code;
  }
  int32_t code = CardPart(s, slot, r, pin, out);
  if (code == 0) card::subDisconnectCardNoInit(s.layer, s.log, r.reader);
  return code;
}

}  // namespace

int32_t RunTransaction(FlowServices services, const TransactionRequest& request, ResponseFields out) {
  std::optional<DecodedPin> pin = DecodePin(request);
  return ConnectStep(services, request, pin, out);
}

int32_t RunTransactionEx3(FlowServices services, const TransactionRequest& request, ResponseFields out,
                          std::u16string& encTac) {
  // Session values of the wrong size are refused before the card can write a record whose TAC
  // could not then be returned enciphered.
  if (!SessionValuesFit(request)) return rc::kTxSessionValuesLength;
  std::optional<DecodedPin> pin = DecodePin(request);
  int32_t code = ConnectStep(services, request, pin, out);
  if (code != 0) return code;
  // The card has written by now: a failure from here on concerns encTac only, and out keeps the
  // card's answer.
  const std::u16string tac = out.respTAC.substr(0, kTacHexLength);
  // Without a crypto context the session key cannot be deciphered.
  int enc = services.crypto ? crypto::subDESEncipher(*services.crypto, services.log, request.sessionKeyHash,
                                                     request.sessionKey, kTacDataLength, &tac, encTac)
                            : rc::kKeyDecipherFailed;
  services.log.Logf("  [subDESEncipher, rc = 0x%x]", static_cast<uint32_t>(enc));
  return enc == 0 ? 0 : rc::AtStep(rc::kTacEncipherStep, enc);
}

}  // namespace zk::transactions
