// The SNUM/TAC transaction commands, the record write and the file
// transfer: request parameters to flow requests, the response fields they
// keep, and their answers (JSON-like for Internet Explorer where the
// command family has one).
#include <array>
#include <optional>

#include "base/return_codes.h"
#include "base/text.h"
#include "card/card_access.h"
#include "dispatch/commands.h"
#include "transactions/file_transfer.h"
#include "transactions/record_write.h"
#include "transactions/transaction_dialogs.h"
#include "transactions/transaction_flows.h"

namespace zk::commands {
namespace {

using transactions::TransactionKind;

// Request parameters of one transaction command (aN; 0: the command has
// none). The table entry checks the count and the two flags.
struct TransactionParams {
  TransactionKind kind;
  int mode;
  bool ex3;
  // Unused places at the end are 0. RunTransactionCommand reads as many as the layout of the kind
  // has, so a row must fill at least that many, or a0 would be sent as a record field.
  std::array<int, 8> fields;  // in record order, up to the layout's field count
  // Rows are filled by position, so the order of these names matters as much as the numbers.
  int pin, serial, serialCheck, dialogText, dialogFlag, hash, key;
};

using K = TransactionKind;
constexpr int kHost = transactions::kModePinOnHost;
constexpr int kSnd = transactions::kModePinVerified;

// PIN in a7, serial in a8, its check flag in a9, dialog text in a10 and dialog flag in a11. The
// highest index is 11, so the table entry asks for 12 arguments and checks flags 9 and 11.
constexpr TransactionParams kInquiryEx2{K::Inquiry, kHost, false, {4, 5, 6}, 7, 8, 9, 10, 11, 0, 0};
// No PIN argument, so the serial moves down to a7 and the check flag to a8; the dialog arguments
// are absent as well.
constexpr TransactionParams kInquirySndEx2{K::Inquiry, kSnd, false, {4, 5, 6}, 0, 7, 8, 0, 0, 0, 0};
// The Ex3 form appends the session key hash and the key, here a12 and a13, which raises the count
// from 12 to 14.
constexpr TransactionParams kInquiryEx3{K::Inquiry, kHost, true, {4, 5, 6}, 7, 8, 9, 10, 11, 12, 13};
constexpr TransactionParams kInquirySndEx3{K::Inquiry, kSnd, true, {4, 5, 6}, 0, 7, 8, 0, 0, 9, 10};
// The fields are in record order, not argument order: the second comes from a7 and the fifth from
// a18, the last argument, hence a count of 19. a15 is not read here.
constexpr TransactionParams kTransferEx3{K::Transfer, kHost, true, {4, 7, 5, 6, 18, 8, 9}, 10, 11, 12, 13, 14, 16, 17};
constexpr TransactionParams kTransferSndEx3{K::Transfer, kSnd, true, {4, 7, 5, 6, 14, 8, 9}, 0, 10, 11, 0, 0, 12, 13};
// The fifth field sits in a19, behind the key in a18, and the last two fields are swapped against
// argument order: a10, then a9.
constexpr TransactionParams kPaymentEx3{K::Payment, kHost, true, {4, 7, 5, 6, 19, 8, 10, 9}, 11, 12, 13, 14,
                                        15,         17,    18};
constexpr TransactionParams kPaymentSndEx3{K::Payment, kSnd, true, {4, 7, 5, 6, 15, 8, 10, 9}, 0, 11, 12, 0, 0, 13, 14};
// Six fields; the fifth is again the last argument, a17, so the entry asks for 18.
constexpr TransactionParams kPayTaxEx3{K::PayTax, kHost, true, {4, 7, 5, 6, 17, 8}, 9, 10, 11, 12, 13, 15, 16};
constexpr TransactionParams kPayTaxSndEx3{K::PayTax, kSnd, true, {4, 7, 5, 6, 13, 8}, 0, 9, 10, 0, 0, 11, 12};

// The desktop of an agent without dialogs: every dialog is declined.
class NoDialogs final : public transactions::TransactionDialogs {
 public:
  bool ConfirmCardReinsert(card::PcscLayer&, int, const std::u16string&) override { return false; }
  std::optional<std::u16string> ChooseFile() override { return std::nullopt; }
  void SetWaitCursor(bool) override {}
};

// Gives the flows a usable object even when the agent has no dialogs, so they need no null test.
// The shared instance holds no state.
transactions::TransactionDialogs& Dialogs(CommandContext& ctx) {
  static NoDialogs none;
  return ctx.services.transactionDialogs ? *ctx.services.transactionDialogs : none;
}

// A value as the templates carry it: UTF-8 of at most its byte count, cut
// between characters; a double quote, a backslash or a control character
// (from a card or a file name) is escaped so the answer stays one
// well-formed object.
std::string JsonValue(std::u16string_view text, size_t maxBytes) { return JsonEscaped(Utf8Within(text, maxBytes)); }

// The transaction answer; its account member is the one given (empty for
// the trace's copy, which leaves it out).
std::string TransactionJson(const TransactionResults& r, bool withTime, std::string_view accountMember) {
  // Used for successful answers only, so the code is a fixed 0. The temporaries behind the c_str()
  // calls live until the whole call has returned, and accountMember is copied to a string because
  // %s needs a terminating NUL that a view does not promise.
  return StrPrintf(
      "{ \"rtnCode\":%d, \"respSNUM\":\"%s\", \"respTAC\":\"%s\",  \"respTime\":\"%s\",  \"issuer\":\"%s\" ,  "
      "\"remark\":\"%s\", %s \"clearInfo\":\"%s\", \"encInfo\":\"%s\"}",
      0, JsonValue(r.respSNUM, 31).c_str(), JsonValue(r.respTAC, 127).c_str(),
      withTime ? JsonValue(r.respTime, 63).c_str() : "", JsonValue(r.transactionIssuer, 31).c_str(),
      JsonValue(r.transactionRemark, 127).c_str(), std::string(accountMember).c_str(), "", "");
}

void AnswerTransaction(CommandContext& ctx, int32_t code, bool withTime) {
  // The object form is for a success with JSON wanted; a failure takes the plain route even when
  // JSON was asked for.
  if (!ctx.jsonAnswer || code != 0) {
    ctx.AnswerFailure(code);
    return;
  }
  const TransactionResults& r = ctx.state.results;
  // The account member brings its own trailing comma, so the text stays well formed when the
  // member is left out.
  ctx.body = TransactionJson(r, withTime, " \"account\":\"" + JsonValue(r.transactionAccount, 63) + "\",");
  // The trace keeps the card's proof and leaves the account out.
  ctx.tracedBody = TransactionJson(r, withTime, "");
}

// Index 0 means the command has no such parameter. Without this test a0 would be taken for a PIN,
// a serial or a key.
const std::u16string* ArgOrNull(CommandContext& ctx, int n) { return n ? ctx.Arg(n) : nullptr; }

transactions::FlowServices Services(CommandContext& ctx) {
  return {ctx.layer(), &ctx.services.crypto, Dialogs(ctx), ctx.state.transactionLog};
}

// Turns one parameter row into a flow request, runs the flow with the session's results as its
// output, and answers. The commands differ only in the row they pass, so a changed argument
// position belongs in the row and in the table entry, not here.
void RunTransactionCommand(CommandContext& ctx, const TransactionParams& p) {
  transactions::TransactionRequest request;
  request.kind = p.kind;
  request.mode = p.mode;
  request.reader = ctx.Arg(3);
  // The layout decides how many fields are read. For a transfer, i = 1 reads fields[1] = 7 and so
  // pushes a7 as the second record field.
  const size_t fieldCount = transactions::LayoutOf(p.kind).fieldLengths.size();
  for (size_t i = 0; i < fieldCount; ++i) request.fields.push_back(ctx.Arg(p.fields[i]));
  request.pinText = ArgOrNull(ctx, p.pin);
  request.expectedSerial = ArgOrNull(ctx, p.serial);
  // The table entry has already checked this flag; a command without one behaves as if 0 had been
  // sent.
  request.serialCheck = p.serialCheck ? ctx.ArgInt(p.serialCheck) : 0;
  request.dialogText = ArgOrNull(ctx, p.dialogText);
  request.dialogFlag = p.dialogFlag ? ctx.ArgInt(p.dialogFlag) : 0;
  request.sessionKeyHash = ArgOrNull(ctx, p.hash);
  request.sessionKey = ArgOrNull(ctx, p.key);

  TransactionResults& r = ctx.state.results;
  // Filled by position with the session's result members, which the transaction getters answer
  // from in later requests.
  transactions::ResponseFields out{r.respSNUM,          r.respTAC,           r.respTime,
                                   r.transactionIssuer, r.transactionRemark, r.transactionAccount};
  int32_t code;
  if (p.ex3) {
    std::u16string encTac;
    code = transactions::RunTransactionEx3(Services(ctx), request, out, encTac);
    // Only the Ex3 flow yields this extra text. It is kept as response data on success, since the
    // answer itself has no member for it.
    if (code == 0) ctx.KeepRespData(encTac);
  } else {
    code = transactions::RunTransaction(Services(ctx), request, out);
  }
  // Inquiries are answered with an empty respTime; the other kinds include the time.
  AnswerTransaction(ctx, code, p.kind != TransactionKind::Inquiry);
}

void RunRecordWrite(CommandContext& ctx, int mode) {
  transactions::RecordWriteRequest request;
  request.mode = mode;
  request.reader = ctx.Arg(3);
  request.record = ctx.Arg(4);
  request.expectedSerial = ctx.Arg(5);
  // Passed on as text, not as a number, and the table entry names no flag index for these
  // commands, so the value arrives here unchecked by a flag test.
  request.serialCheck = ctx.Arg(6);
  request.dialogText = ctx.Arg(7);
  request.sessionKeyHash = ctx.Arg(8);
  request.sessionKey = ctx.Arg(9);
  request.pinEnciphered = ctx.Arg(10);
  // The Snd command is declared with 11 arguments, a0 to a10, so a11 is read only in the mode that
  // takes the PIN from the page.
  request.pinText = mode == kHost ? ctx.Arg(11) : nullptr;

  std::u16string encTac;
  int32_t code = transactions::WriteRecordWithSNUMTACProc(
      Services(ctx), request, {ctx.state.results.respSNUM, ctx.state.results.respTAC}, encTac);
  if (code == 0) ctx.KeepRespData(encTac);
  AnswerTransaction(ctx, code, false);
}

}  // namespace

void AccountInquiryEx2(CommandContext& ctx) { RunTransactionCommand(ctx, kInquiryEx2); }
void AccountInquirySndEx2(CommandContext& ctx) { RunTransactionCommand(ctx, kInquirySndEx2); }
void AccountInquiryEx3(CommandContext& ctx) { RunTransactionCommand(ctx, kInquiryEx3); }
void AccountInquirySndEx3(CommandContext& ctx) { RunTransactionCommand(ctx, kInquirySndEx3); }
void AccountPaymentEx3(CommandContext& ctx) { RunTransactionCommand(ctx, kPaymentEx3); }
void AccountPaymentSndEx3(CommandContext& ctx) { RunTransactionCommand(ctx, kPaymentSndEx3); }
void AccountPayTaxEx3(CommandContext& ctx) { RunTransactionCommand(ctx, kPayTaxEx3); }
void AccountPayTaxSndEx3(CommandContext& ctx) { RunTransactionCommand(ctx, kPayTaxSndEx3); }
void AccountTransferEx3(CommandContext& ctx) { RunTransactionCommand(ctx, kTransferEx3); }
void AccountTransferSndEx3(CommandContext& ctx) { RunTransactionCommand(ctx, kTransferSndEx3); }

// The two record writes share one body and differ in the mode, which decides whether a PIN is
// read.
void WriteRecordWithSNUMTACProc(CommandContext& ctx) { RunRecordWrite(ctx, kHost); }
void WriteRecordWithSNUMTACSndProc(CommandContext& ctx) { RunRecordWrite(ctx, kSnd); }

void FileTransfer(CommandContext& ctx) {
  TransactionResults& r = ctx.state.results;
  std::u16string content;
  int32_t code = transactions::FileTransfer(ctx.services.crypto, ctx.state.dialogLog, Dialogs(ctx), ctx.Arg(3),
                                            ctx.Arg(4), {r.clearFileName, r.encFileName, r.clearFileLength}, content);
  // Three bytes per UTF-16 unit is the most UTF-8 can need: a surrogate pair takes 4 bytes for 2
  // units, below the 6 allowed. Nothing is cut.
  std::string contentUtf8 = EncodeUtf8(content, content.size() * 3);
  // Stored for JSON and plain callers alike; the plain answer carries no content, so such a page
  // has to fetch it afterwards.
  if (code == 0) ctx.state.store.SetRespData(contentUtf8);
  if (!ctx.jsonAnswer || code != 0) {
    ctx.AnswerFailure(code);
    return;
  }
  std::u16string name = r.clearFileName;
  for (char16_t& c : name)
    if (c == u'\\') c = u'/';
  // The object is left open inside the rspData string; the content is appended directly, without a
  // pass through the formatter, and the closing quote and brace follow it.
  ctx.body = StrPrintf(
      "{ \"rtnCode\": %d, \"clearFileLength\": %d, \"clearFileName\":\"%s\",  \"encFileName\":\"%s\",  "
      "\"rspData\":\"",
      0, r.clearFileLength, JsonValue(name, 511).c_str(), JsonValue(r.encFileName, 511).c_str());
  ctx.body += contentUtf8;  // base64: nothing to escape
  ctx.body += "\"}";
}

}  // namespace zk::commands
