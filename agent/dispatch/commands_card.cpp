// Reader, connection, PIN and card-file commands: each reads its arguments,
// calls one card operation on the session's slot, keeps what the session
// needs and answers. Their checks run before them (command_table.cpp).
#include "base/return_codes.h"
#include "base/text.h"
#include "card/card_connection.h"
#include "card/card_files.h"
#include "card/card_serial.h"
#include "card/fisc_commands.h"
#include "card/pin_operations.h"
#include "dispatch/commands.h"

namespace zk::commands {
namespace {

// Upper limits in bytes, handed to AnswerText or used to cut the serial number before it is
// stored.
constexpr size_t kReaderListAnswerBytes = 512;
constexpr size_t kAccountListAnswerBytes = 256;
constexpr size_t kRespDataSerialBytes = 256;

// The arguments of the commands, by name.
const std::u16string* ReaderName(const CommandContext& ctx) { return ctx.Arg(3); }
const std::u16string* Pin(const CommandContext& ctx) { return ctx.Arg(3); }

// Both ways of changing a PIN reduced to one shape, so that ChangePin needs no knowledge of where
// each command keeps its arguments.
struct PinChange {
  const std::u16string* reader;
  const std::u16string* oldPin;  // null: typed on the reader's keypad
  const std::u16string* newPin;  // null: typed on the reader's keypad
  const std::u16string* expectedSerial;
  int32_t checkFlag;  // 0 or 1 (checked before the command runs)
};

// Reads a3 to a7, which is why the ChangePIN entry asks for 8 arguments and checks the flag at 7.
PinChange PinChangeOnHost(const CommandContext& ctx) {
  return {.reader = ctx.Arg(3),
          .oldPin = ctx.Arg(4),
          .newPin = ctx.Arg(5),
          .expectedSerial = ctx.Arg(6),
          .checkFlag = ctx.ArgInt(7)};
}

// Without the two PINs the later arguments move down by two: the serial goes from a6 to a4 and the
// flag from a5 + 2 to a5. The ChangePINSnd entry therefore asks for 6 arguments and checks the
// flag at 5.
PinChange PinChangeOnKeypad(const CommandContext& ctx) {
  return {.reader = ctx.Arg(3),
          .oldPin = nullptr,
          .newPin = nullptr,
          .expectedSerial = ctx.Arg(4),
          .checkFlag = ctx.ArgInt(5)};
}

void ChangePin(CommandContext& ctx, const PinChange& a) {
  ctx.AnswerCode(card::subChangePINProc(ctx.layer(), ctx.sessionLog(), a.reader, a.oldPin, a.newPin, a.expectedSerial,
                                        a.checkFlag));
}

using ConnectOperation = int32_t (*)(card::PcscLayer&, CDataProcess&, std::u16string_view, int&, std::string&);

// Shared body of the connect commands: connect, record slot and card status, read the serial
// number, answer, register the owner. The answer is the outcome of the serial read once the
// connection itself has succeeded, so a nonzero code does not by itself mean that no card is
// connected.
void RunConnect(CommandContext& ctx, ConnectOperation connect) {
  AgentSession& session = ctx.state.session;
  // Reset before anything can fail, so a failed attempt does not leave the previous connection's
  // slot selected.
  session.currentSlot = 0;
  const std::u16string* reader = ReaderName(ctx);
  if (!reader) return ctx.AnswerCode(rc::kConnectWithoutReader);
  // Minus one means that the operation reported no slot; 0 is a valid slot and could not serve as
  // the marker.
  int slot = -1;
  std::string atrHex;
  int32_t result = connect(ctx.layer(), ctx.sessionLog(), *reader, slot, atrHex);
  // Kept ahead of the result test, so a slot reported along with a failure is recorded too. It
  // must also precede the serial read below, which works on the session's slot.
  if (slot >= 0) session.currentSlot = slot;
  // A failed connection registers no owner.
  if (result != 0) return ctx.AnswerCode(result);
  // Replaced only after a successful connection; a failed one leaves the earlier status text in
  // place. The min clips a long ATR to the size of the status field.
  ctx.state.cardStatus = atrHex.substr(0, std::min(atrHex.size(), kCardStatusBytes));

  std::string serial;
  int32_t read = card::subReadCardSN(ctx.layer(), ctx.sessionLog(), ctx.slot(), serial);
  // The read may report success either as 0 or as the card's own status word 9000; both are
  // answered as 0.
  if (read != 0 && read != card::kSw9000) {
    // Combines the failure with the step it happened in, so the caller can tell a failed serial
    // read from a failed connection. The stored response data is not touched on this path.
    read = rc::AtStep(rc::kSerialAfterConnect, read);
  } else {
    read = 0;
    ctx.state.store.SetRespData(serial.substr(0, std::min(serial.size(), kRespDataSerialBytes)));
  }
  ctx.AnswerCode(read);
  // The caller owns the card session even when the serial number could not
  // be read: the connection itself stands.
  session.RegisterOwner(ctx.userAgent, ctx.browserType);
}

void RunDisconnect(CommandContext& ctx, int32_t (*disconnect)(card::PcscLayer&, CDataProcess&, const std::u16string*)) {
  // The operation's result is dropped on purpose of the flow below: the page gets 0 and the owner
  // is released whether or not the reader reported an error.
  disconnect(ctx.layer(), ctx.sessionLog(), ReaderName(ctx));
  ctx.AnswerCode(0);
  ctx.state.session.ReleaseOwner();
}

using ListOperation = int32_t (*)(card::PcscLayer&, CDataProcess&, int, card::AccountArray&, int32_t&, std::u16string&);

// The accounts and count are the session's own members, chosen by the caller, so the EF1001 and
// EF1002 lists do not overwrite each other.
void RunAccountList(CommandContext& ctx, ListOperation list, std::array<std::u16string, kAccountSlots>& accounts,
                    int32_t& count) {
  // Zeroed first, so a list operation that fails early leaves a total of 0 for the later
  // GetEF1001TotalAccounts or GetEF1002TotalAccounts.
  count = 0;
  // A card with fewer accounts must not leave the last card's behind.
  for (auto& account : accounts) account.clear();
  ctx.AnswerCode(list(ctx.layer(), ctx.sessionLog(), ctx.slot(), accounts, count, ctx.state.session.accountScratch));
}

using StringOperation = int32_t (*)(card::PcscLayer&, CDataProcess&, int, std::u16string&);

// The getter form of the account list: the text goes straight into the answer and the session's
// account arrays and counts stay as they are. A failure goes through GetterFailure, because a
// plain code would stand where the page expects text.
void RunAccountString(CommandContext& ctx, StringOperation list) {
  std::u16string text;
  int32_t result = list(ctx.layer(), ctx.sessionLog(), ctx.slot(), text);
  if (result != 0) return ctx.GetterFailure(result);
  ctx.AnswerText(text, kAccountListAnswerBytes);
}

}  // namespace

void ListReaders(CommandContext& ctx) {
  AgentSession& session = ctx.state.session;
  // Count and names are emptied together before the call, so names of readers that have since been
  // unplugged do not survive a shorter list.
  session.readerCount = 0;
  for (auto& name : session.readerNames) name.clear();
  int count = 0;
  int32_t result = card::subListReaders(ctx.layer(), ctx.sessionLog(), session.readerNames, count);
  // Stored whatever the result is; GetReaderNumber later answers this value.
  session.readerCount = count;
  ctx.AnswerCode(result);
}

void PureConnect(CommandContext& ctx) { RunConnect(ctx, card::subConnectCardOnly); }

// Serves three names in the table: ConnectCard, ConnectReader and ReConnectCard. It differs from
// PureConnect only in the card operation handed to RunConnect.
void ConnectCard(CommandContext& ctx) { RunConnect(ctx, card::subConnectCard); }

void DisconnectReader(CommandContext& ctx) { RunDisconnect(ctx, card::subDisconnectReader); }

void DisconnectCard(CommandContext& ctx) { RunDisconnect(ctx, card::subDisconnectCardNoInit); }

void ListEF1001Accounts(CommandContext& ctx) {
  RunAccountList(ctx, card::subListEF1001Accounts, ctx.state.session.ef1001Accounts, ctx.state.session.ef1001Count);
}

void ListEF1002Accounts(CommandContext& ctx) {
  RunAccountList(ctx, card::subListEF1002Accounts, ctx.state.session.ef1002Accounts, ctx.state.session.ef1002Count);
}

void QuiryEF0001(CommandContext& ctx) {
  AgentSession& s = ctx.state.session;
  // Filled by position, so the order here has to follow the member order of Ef0001Texts; a swap
  // would compile, as these are texts, and mix up the fields.
  card::Ef0001Texts texts{s.ef0001Issuer,     s.ef0001Account,  s.ef0001SerialNo,
                          s.ef0001ExpireDate, s.ef0001HolderId, s.ef0001BornDate};
  int32_t result = card::subQuiryEF0001(ctx.layer(), ctx.sessionLog(), ctx.slot(), texts);
  // The six texts are written back before the code is answered and without a look at the result,
  // so the EF0001 getters see what the operation left in them even after a failure.
  s.ef0001Issuer = texts.issuer;
  s.ef0001Account = texts.account;
  s.ef0001SerialNo = texts.serialNo;
  s.ef0001ExpireDate = texts.expireDate;
  s.ef0001HolderId = texts.holderId;
  s.ef0001BornDate = texts.bornDate;
  ctx.AnswerCode(result);
}

// No PIN: the reader's keypad takes it.
void VerifyPINSnd(CommandContext& ctx) {
  // The null PIN is what selects the keypad; VerifyPIN passes a3 to the same operation.
  ctx.AnswerCode(card::subVerifyPIN(ctx.layer(), ctx.sessionLog(), ctx.slot(), nullptr));
}

void VerifyPIN(CommandContext& ctx) {
  ctx.AnswerCode(card::subVerifyPIN(ctx.layer(), ctx.sessionLog(), ctx.slot(), Pin(ctx)));
}

void ChangePINSnd(CommandContext& ctx) { ChangePin(ctx, PinChangeOnKeypad(ctx)); }

void ChangePIN(CommandContext& ctx) { ChangePin(ctx, PinChangeOnHost(ctx)); }

// Answers the names as one text and leaves the session's readerNames and readerCount alone, unlike
// ListReaders.
void ListReadersOnly(CommandContext& ctx) {
  std::u16string text;
  int32_t result = card::subListReadersOnlyString(ctx.layer(), ctx.sessionLog(), text);
  if (result != 0) return ctx.GetterFailure(result);
  ctx.AnswerText(text, kReaderListAnswerBytes);
}

void ReadCardSN(CommandContext& ctx) {
  std::string serial;
  int32_t result = card::subReadCardSN(ctx.layer(), ctx.sessionLog(), ctx.slot(), serial);
  if (result != 0) return ctx.GetterFailure(result);
  ctx.AnswerBytes(serial);
}

void ListEF1001AccountString(CommandContext& ctx) { RunAccountString(ctx, card::subListEF1001AccountString); }

void ListEF1002AccountString(CommandContext& ctx) { RunAccountString(ctx, card::subListEF1002AccountString); }

void GetIssuerBank(CommandContext& ctx) {
  std::string issuer;
  int32_t result = card::subGetIssuerBank(ctx.layer(), ctx.sessionLog(), ctx.slot(), issuer);
  if (result != 0) return ctx.GetterFailure(result);
  // Written into the body as a C text: it ends at the first NUL.
  ctx.AnswerBytes(std::string_view(issuer.c_str()));
}

void GetICCRemark(CommandContext& ctx) {
  std::string remark;
  int32_t result = card::subGetICCRemark(ctx.layer(), ctx.sessionLog(), ctx.slot(), remark);
  if (result != 0) return ctx.GetterFailure(result);
  ctx.AnswerBytes(remark);
}

}  // namespace zk::commands
