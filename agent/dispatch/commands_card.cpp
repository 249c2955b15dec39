// Reader, connection, PIN and card-file commands: each checks its request,
// calls one card operation on the session's slot, keeps what the session
// needs and answers.
#include "base/return_codes.h"
#include "base/text.h"
#include "card/card_access.h"
#include "card/card_connection.h"
#include "card/card_files.h"
#include "card/card_serial.h"
#include "card/fisc_commands.h"
#include "card/pin_operations.h"
#include "dispatch/commands.h"

namespace zk::commands {
namespace {

constexpr size_t kReaderListAnswerBytes = 512;
constexpr size_t kAccountListAnswerBytes = 256;
constexpr size_t kRespDataSerialBytes = 256;

card::PcscLayer& Layer(CommandContext& ctx) { return ctx.services.card->layer(); }
CDataProcess& Log(CommandContext& ctx) { return ctx.state.session.sessionLog; }

// Without card access (a test set-up without a binding) a command fails
// like a service that is not there.
bool CardAvailable(CommandContext& ctx) {
  if (ctx.services.card) return true;
  ctx.AnswerCode(platform::pcsc::kNoService);
  return false;
}

using ConnectOperation = int32_t (*)(card::PcscLayer&, CDataProcess&, std::u16string_view, int&, std::string&);

void RunConnect(CommandContext& ctx, ConnectOperation connect) {
  if (ctx.PrepareCommand(kOwnerCheckConnect, 4, false, false) != 0) return;
  AgentSession& session = ctx.state.session;
  session.currentSlot = 0;
  const std::u16string* reader = ctx.Arg(3);
  if (!reader) {
    ctx.AnswerCode(rc::kConnectWithoutReader);
    return;
  }
  if (!CardAvailable(ctx)) return;
  int slot = -1;
  std::string atrHex;
  int32_t result = connect(Layer(ctx), Log(ctx), *reader, slot, atrHex);
  if (slot >= 0) session.currentSlot = slot;
  if (result != 0) {
    ctx.AnswerCode(result);
    return;
  }
  ctx.state.cardStatus = atrHex.substr(0, std::min(atrHex.size(), kCardStatusBytes));

  std::string serial;
  int32_t read = card::subReadCardSN(Layer(ctx), Log(ctx), session.currentSlot, serial);
  if (read != 0 && read != card::kSw9000) {
    read |= rc::kSerialReadAfterConnect;
  } else {
    read = 0;
    ctx.state.store.SetRespData(serial.substr(0, std::min(serial.size(), kRespDataSerialBytes)));
  }
  ctx.AnswerCode(read);
  session.RegisterOwner(ctx.userAgent, ctx.browserType);
}

void RunDisconnect(CommandContext& ctx, int32_t (*disconnect)(card::PcscLayer&, CDataProcess&, const std::u16string*)) {
  if (ctx.InlineOwnerCheck() != 0) return;
  if (ctx.PrepareCommand(kNoOwnerCheck, 4, false, false) != 0) return;
  if (ctx.services.card) disconnect(Layer(ctx), Log(ctx), ctx.Arg(3));
  ctx.AnswerCode(0);
  ctx.state.session.ReleaseOwner();
}

using ListOperation = int32_t (*)(card::PcscLayer&, CDataProcess&, int, card::AccountArray&, int32_t&, std::u16string&);

void RunAccountList(CommandContext& ctx, ListOperation list, std::array<std::u16string, kAccountSlots>& accounts,
                    int32_t& count) {
  if (ctx.InlineOwnerCheck() != 0) return;
  if (!CardAvailable(ctx)) return;
  count = 0;
  // A card with fewer accounts must not leave the last card's behind.
  for (auto& account : accounts) account.clear();
  AgentSession& session = ctx.state.session;
  ctx.AnswerCode(list(Layer(ctx), Log(ctx), session.currentSlot, accounts, count, session.accountScratch));
}

using StringOperation = int32_t (*)(card::PcscLayer&, CDataProcess&, int, std::u16string&);

void RunAccountString(CommandContext& ctx, StringOperation list) {
  if (ctx.PrepareCommand(kOwnerCheck, 0, true, false) != 0) return;
  if (!ctx.services.card) return ctx.GetterFailure(platform::pcsc::kNoService);
  std::u16string text;
  int32_t result = list(Layer(ctx), Log(ctx), ctx.state.session.currentSlot, text);
  if (result != 0) return ctx.GetterFailure(result);
  ctx.AnswerText(text, kAccountListAnswerBytes);
}

// ChangePIN and ChangePINSnd: the check flag must be 0 or 1.
bool FlagOk(CommandContext& ctx, int argument, int32_t& flag) {
  flag = ctx.ArgInt(argument);
  if (flag == 0 || flag == 1) return true;
  ctx.AnswerCode(rc::kBadParameter);
  return false;
}

}  // namespace

void ListReaders(CommandContext& ctx) {
  AgentSession& session = ctx.state.session;
  session.readerCount = 0;
  for (auto& name : session.readerNames) name.clear();
  if (!ctx.services.card) return ctx.AnswerCode(card::kListReadersFailed);
  int count = 0;
  int32_t result = card::subListReaders(Layer(ctx), Log(ctx), session.readerNames, count);
  session.readerCount = count;
  ctx.AnswerCode(result);
}

void PureConnect(CommandContext& ctx) { RunConnect(ctx, card::subConnectCardOnly); }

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
  if (ctx.InlineOwnerCheck() != 0) return;
  if (!CardAvailable(ctx)) return;
  AgentSession& s = ctx.state.session;
  card::Ef0001Texts texts{s.ef0001Issuer,     s.ef0001Account,  s.ef0001SerialNo,
                          s.ef0001ExpireDate, s.ef0001HolderId, s.ef0001BornDate};
  int32_t result = card::subQuiryEF0001(Layer(ctx), Log(ctx), s.currentSlot, texts);
  s.ef0001Issuer = texts.issuer;
  s.ef0001Account = texts.account;
  s.ef0001SerialNo = texts.serialNo;
  s.ef0001ExpireDate = texts.expireDate;
  s.ef0001HolderId = texts.holderId;
  s.ef0001BornDate = texts.bornDate;
  ctx.AnswerCode(result);
}

void VerifyPINSnd(CommandContext& ctx) {
  if (ctx.InlineOwnerCheck() != 0) return;
  if (!CardAvailable(ctx)) return;
  ctx.AnswerCode(card::subVerifyPIN(Layer(ctx), Log(ctx), ctx.state.session.currentSlot, nullptr));
}

void VerifyPIN(CommandContext& ctx) {
  if (ctx.InlineOwnerCheck() != 0) return;
  if (ctx.PrepareCommand(kNoOwnerCheck, 4, false, false) != 0) return;
  if (!CardAvailable(ctx)) return;
  ctx.AnswerCode(card::subVerifyPIN(Layer(ctx), Log(ctx), ctx.state.session.currentSlot, ctx.Arg(3)));
}

void ChangePINSnd(CommandContext& ctx) {
  if (ctx.InlineOwnerCheck() != 0) return;
  if (ctx.PrepareCommand(kNoOwnerCheck, 6, false, false) != 0) return;
  int32_t flag = 0;
  if (!FlagOk(ctx, 5, flag)) return;
  if (!CardAvailable(ctx)) return;
  ctx.AnswerCode(card::subChangePINProc(Layer(ctx), Log(ctx), ctx.Arg(3), nullptr, nullptr, ctx.Arg(4), flag));
}

void ChangePIN(CommandContext& ctx) {
  if (ctx.InlineOwnerCheck() != 0) return;
  if (ctx.PrepareCommand(kNoOwnerCheck, 8, false, false) != 0) return;
  int32_t flag = 0;
  if (!FlagOk(ctx, 7, flag)) return;
  if (!CardAvailable(ctx)) return;
  ctx.AnswerCode(card::subChangePINProc(Layer(ctx), Log(ctx), ctx.Arg(3), ctx.Arg(4), ctx.Arg(5), ctx.Arg(6), flag));
}

void ListReadersOnly(CommandContext& ctx) {
  if (ctx.PrepareCommand(kNoOwnerCheck, 0, true, false) != 0) return;
  if (!ctx.services.card) return ctx.GetterFailure(platform::pcsc::kNoService);
  std::u16string text;
  int32_t result = card::subListReadersOnlyString(Layer(ctx), Log(ctx), text);
  if (result != 0) return ctx.GetterFailure(result);
  ctx.AnswerText(text, kReaderListAnswerBytes);
}

void ReadCardSN(CommandContext& ctx) {
  if (ctx.PrepareCommand(kOwnerCheck, 0, true, false) != 0) return;
  if (!ctx.services.card) return ctx.GetterFailure(platform::pcsc::kNoService);
  std::string serial;
  int32_t result = card::subReadCardSN(Layer(ctx), Log(ctx), ctx.state.session.currentSlot, serial);
  if (result != 0) return ctx.GetterFailure(result);
  ctx.AnswerBytes(serial);
}

void ListEF1001AccountString(CommandContext& ctx) { RunAccountString(ctx, card::subListEF1001AccountString); }

void ListEF1002AccountString(CommandContext& ctx) { RunAccountString(ctx, card::subListEF1002AccountString); }

void GetIssuerBank(CommandContext& ctx) {
  if (ctx.PrepareCommand(kOwnerCheck, 0, true, false) != 0) return;
  if (!ctx.services.card) return ctx.GetterFailure(platform::pcsc::kNoService);
  std::string issuer;
  int32_t result = card::subGetIssuerBank(Layer(ctx), Log(ctx), ctx.state.session.currentSlot, issuer);
  if (result != 0) return ctx.GetterFailure(result);
  // Written into the body as a C text: it ends at the first NUL.
  ctx.AnswerBytes(std::string_view(issuer.c_str()));
}

void GetICCRemark(CommandContext& ctx) {
  if (ctx.PrepareCommand(kOwnerCheck, 0, true, false) != 0) return;
  if (!ctx.services.card) return ctx.GetterFailure(platform::pcsc::kNoService);
  std::string remark;
  int32_t result = card::subGetICCRemark(Layer(ctx), Log(ctx), ctx.state.session.currentSlot, remark);
  if (result != 0) return ctx.GetterFailure(result);
  ctx.AnswerBytes(remark);
}

}  // namespace zk::commands
