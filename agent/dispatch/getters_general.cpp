// "get" getters that read values kept by earlier commands.
#include <cctype>

#include "base/return_codes.h"
#include "base/secure_text.h"
#include "base/text.h"
#include "dispatch/commands.h"
#include "platform/uuid.h"

namespace zk::commands {
namespace {

constexpr char kIdentification[] = "ZYNKolvar497034827";
constexpr uint8_t kApiVersion[4] = {1, 0, 0, 9};
// Longer data are logged as their first 2000 bytes followed by "..."; exactly 2000 bytes are still
// logged whole.
constexpr size_t kMaxLoggedRespData = 2000;
constexpr int kHighestAccountIndex = 8;

// Both account getters come here, differing only in the array. An index out of range and an empty
// slot give the page the same code. The range test must stay ahead of the array access, which the
// short-circuit || then skips for a bad index.
void AnswerAccount(CommandContext& ctx, const std::array<std::u16string, kAccountSlots>& accounts) {
  int index = ctx.ArgInt(3);  // a3: the account's index
  if (index < 0 || index > kHighestAccountIndex || accounts[static_cast<size_t>(index)].empty()) {
    ctx.GetterFailure(rc::kNoAccountAtIndex);
    return;
  }
  ctx.AnswerText(accounts[static_cast<size_t>(index)], 32);
}

// An empty text writes neither an answer nor an error code here, unlike AnswerAccount, which
// reports a failure.
void AnswerIfNotEmpty(CommandContext& ctx, const std::u16string& text) {
  if (!text.empty()) ctx.AnswerText(text, 64);
}

}  // namespace

// The answer is the identification, ";;" and a fresh suffix. A UUID text has hyphens at positions
// 8, 13, 18 and 23; the five pieces around them give 8+4+4+4+12 = 32 characters. RandomDigits32
// steps in only when no UUID could be had.
void AtmEcho(CommandContext& ctx) {
  std::string suffix;
  if (auto uuid = platform::NewUuidText()) {
    // The pieces reach up to position 36, and substr throws when its start lies beyond the end of
    // the text.
    if (uuid->size() >= 36)
      suffix =
          uuid->substr(0, 8) + uuid->substr(9, 4) + uuid->substr(14, 4) + uuid->substr(19, 4) + uuid->substr(24, 12);
  } else {
    suffix = RandomDigits32(ctx);
  }
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ctx.body = std::string(kIdentification) + ";;" + suffix;
}

void GetAPIVersion(CommandContext& ctx) {
  ctx.body =
      StrPrintf("%c.%c.%c.%c", '0' + kApiVersion[0], '0' + kApiVersion[1], '0' + kApiVersion[2], '0' + kApiVersion[3]);
}

// These getters hand over the stored text even when it is empty, so AnswerText decides what the
// page then gets.
void GetEncryptRN2(CommandContext& ctx) { ctx.AnswerText(ctx.state.session.encryptRN2, 256); }
void GetEncryptHashRN2(CommandContext& ctx) { ctx.AnswerText(ctx.state.session.encryptHashRN2, 256); }
void GetSessionKeyHash(CommandContext& ctx) { ctx.AnswerText(ctx.state.session.sessionKeyHash, 64); }
void GetTransactionIssuer(CommandContext& ctx) { ctx.AnswerText(ctx.state.results.transactionIssuer, 64); }
void GetTransactionRemark(CommandContext& ctx) { ctx.AnswerText(ctx.state.results.transactionRemark, 66); }
void GetTransactionAccount(CommandContext& ctx) { ctx.AnswerText(ctx.state.results.transactionAccount, 64); }

// ApplyWatcherFindings empties the names once the card context was released, so an index that
// worked before can then answer kNoReader. The negative test comes before the cast, which would
// turn -1 into a huge index.
void GetReaderName(CommandContext& ctx) {
  int index = ctx.ArgInt(3);  // a3: the reader's index
  const auto& names = ctx.state.session.readerNames;
  if (index < 0 || static_cast<size_t>(index) >= names.size() || names[static_cast<size_t>(index)].empty()) {
    ctx.GetterFailure(rc::kNoReader);
    return;
  }
  ctx.AnswerText(names[static_cast<size_t>(index)], 512);
}

void GetEF1001Account(CommandContext& ctx) { AnswerAccount(ctx, ctx.state.session.ef1001Accounts); }
void GetEF1002Account(CommandContext& ctx) { AnswerAccount(ctx, ctx.state.session.ef1002Accounts); }

void GetRespDateTime(CommandContext& ctx) { ctx.AnswerText(ctx.state.results.respTime, 40); }

void GetRespData(CommandContext& ctx) {
  std::string data;
  // Set up before the data are fetched, so that it covers the early return as well as the normal
  // end.
  WipeOnExit wipeData(data);
  if (ctx.state.store.GetRespData(data) != 0) return;
  // Deciphered data, like lists, never reach the log.
  if (ctx.state.store.RespDataIsSecret() || data.find(";;") != std::string::npos)
    ctx.state.mainLog.LogUtf8("    GetRespData:Success");
  else if (data.size() > kMaxLoggedRespData)
    ctx.state.mainLog.LogUtf8("    GetRespData:" + data.substr(0, kMaxLoggedRespData) + "...");
  else
    ctx.state.mainLog.LogUtf8("    GetRespData:" + data);
  ctx.AnswerBytes(data);
}

void GetRespTAC(CommandContext& ctx) { ctx.AnswerText(ctx.state.results.respTAC, 40); }
void GetRespSNUM(CommandContext& ctx) { ctx.AnswerText(ctx.state.results.respSNUM, 40); }

// The store gives this value up as it is read: a second call finds nothing and writes no answer.
// GetEncPwd works the same way.
void GetEncRspData(CommandContext& ctx) {
  std::string data;
  if (ctx.state.store.GetEncRspData(data) == 0) ctx.AnswerBytes(data);
}

void GetEncPwd(CommandContext& ctx) {
  std::string data;
  if (ctx.state.store.GetEncPwd(data) == 0) ctx.AnswerBytes(data);
}

void GetCardStatus(CommandContext& ctx) { ctx.AnswerBytes(ctx.state.cardStatus); }

void GetEF0001Issuer(CommandContext& ctx) { AnswerIfNotEmpty(ctx, ctx.state.session.ef0001Issuer); }
void GetEF0001Account(CommandContext& ctx) { AnswerIfNotEmpty(ctx, ctx.state.session.ef0001Account); }
void GetEF0001SerialNo(CommandContext& ctx) { AnswerIfNotEmpty(ctx, ctx.state.session.ef0001SerialNo); }
void GetEF0001ExpireDate(CommandContext& ctx) { AnswerIfNotEmpty(ctx, ctx.state.session.ef0001ExpireDate); }
void GetEF0001HolderID(CommandContext& ctx) { AnswerIfNotEmpty(ctx, ctx.state.session.ef0001HolderId); }
void GetEF0001BornDate(CommandContext& ctx) { AnswerIfNotEmpty(ctx, ctx.state.session.ef0001BornDate); }

void GetClearFileName(CommandContext& ctx) {
  ctx.state.mainLog.LogWide(u"   GetClearFileName:" + ctx.state.results.clearFileName);
  ctx.AnswerText(ctx.state.results.clearFileName, 1280);
}

void GetEncFileName(CommandContext& ctx) {
  // Encoded once, so the log line and the answer carry the same bytes.
  std::string name = EncodeUtf8(ctx.state.results.encFileName, 1280);
  ctx.state.mainLog.LogNarrow("   GetEncFileNameTchar:" + name);
  ctx.AnswerBytes(name);
}

}  // namespace zk::commands
