// "mth" commands that answer from the session state alone.
#include "base/return_codes.h"
#include "dispatch/commands.h"

namespace zk::commands {
namespace {

constexpr int32_t kVersionFlag = 2;  // the fixed answer of GetVersionFlag, not a code

}  // namespace

void GetLastError(CommandContext& ctx) { ctx.AnswerCode(ctx.state.session.lastError); }

void GetVersionFlag(CommandContext& ctx) { ctx.AnswerCode(kVersionFlag); }

void GetReaderNumber(CommandContext& ctx) { ctx.AnswerCode(ctx.state.session.readerCount); }

void GetEF1001TotalAccounts(CommandContext& ctx) { ctx.AnswerCode(ctx.state.session.ef1001Count); }

void GetEF1002TotalAccounts(CommandContext& ctx) { ctx.AnswerCode(ctx.state.session.ef1002Count); }

void GetRespLength(CommandContext& ctx) { ctx.AnswerCode(ctx.state.results.clearFileLength); }

}  // namespace zk::commands
