// Session-key protocol and session cipher commands.
#include <string>

#include "base/secure_text.h"

#include "crypto/crypto_codes.h"
#include "crypto/crypto_context.h"
#include "crypto/key_table.h"
#include "crypto/session_key.h"
#include "dispatch/commands.h"

namespace zk::commands {
namespace {

constexpr int kNeedsExchange = 7;
constexpr int kNeedsVerifyHash = 5;
constexpr int kNeedsDes = 7;

// The services always carry a crypto context; a missing one answers like a
// key that does not decipher.
bool HaveCrypto(CommandContext& ctx) {
  if (ctx.services.crypto) return true;
  ctx.AnswerCode(crypto::rc::kKeyDecipherFailed);
  return false;
}

using DesOperation = int (*)(crypto::CryptoContext&, CDataProcess&, const std::u16string*, const std::u16string*,
                             int32_t, const std::u16string*, std::u16string&);

// secret: the output is deciphered data.
void RunDesCommand(CommandContext& ctx, DesOperation operation, bool secret) {
  if (ctx.InlineOwnerCheck() != 0) return;
  if (ctx.PrepareCommand(kNoOwnerCheck, kNeedsDes, false, false) != 0) return;
  if (!HaveCrypto(ctx)) return;
  std::u16string output;
  WipeOnExit wipeOutput(output);
  int code = operation(*ctx.services.crypto, ctx.state.session.sessionLog, ctx.Arg(3), ctx.Arg(4), ctx.ArgInt(5),
                       ctx.Arg(6), output);
  if (code == 0) {
    std::string utf8 = EncodeUtf8(output, output.size() * 3);
    WipeOnExit wipeUtf8(utf8);
    ctx.state.store.SetRespData(utf8, secret);
  }
  ctx.AnswerCode(code);
}

}  // namespace

void VerifyRN1andGenerateRN2(CommandContext& ctx) {
  if (ctx.PrepareCommand(kNoOwnerCheck, kNeedsExchange, false, false) != 0) return;
  if (!HaveCrypto(ctx)) return;
  AgentSession& session = ctx.state.session;
  int code = crypto::subVerifyRN1andGenerateRN2(
      *ctx.services.crypto, session.sessionLog, ctx.ArgInt(3), ctx.Arg(4), ctx.ArgInt(5), ctx.Arg(6),
      {session.encryptRN2, session.encryptHashRN2, session.sessionKeyHash, session.sessionKeyFlag});
  ctx.AnswerCode(code);
}

void VerifySessionKeyHash(CommandContext& ctx) {
  if (ctx.InlineOwnerCheck() != 0) return;
  if (ctx.PrepareCommand(kNoOwnerCheck, kNeedsVerifyHash, false, false) != 0) return;
  if (!HaveCrypto(ctx)) return;
  ctx.AnswerCode(
      crypto::subVerifySessionKeyHash(*ctx.services.crypto, ctx.state.session.sessionLog, ctx.Arg(3), ctx.Arg(4)));
}

void DESEncipher(CommandContext& ctx) { RunDesCommand(ctx, crypto::subDESEncipher, false); }

void DESDecipher(CommandContext& ctx) { RunDesCommand(ctx, crypto::subDESDecipher, true); }

std::string RandomDigits32(CommandContext& ctx) {
  std::string digits;
  if (ctx.services.crypto) crypto::GenRandomDigits32(*ctx.services.crypto, digits);
  return digits;
}

}  // namespace zk::commands
