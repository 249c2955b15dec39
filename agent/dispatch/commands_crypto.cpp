// Session-key protocol and session cipher commands. Their checks run before
// them (command_table.cpp).
#include <string>

#include "base/return_codes.h"
#include "base/secure_text.h"
#include "crypto/crypto_context.h"
#include "crypto/key_table.h"
#include "crypto/session_key.h"
#include "dispatch/commands.h"

namespace zk::commands {
namespace {

// VerifyRN1andGenerateRN2: the server's enciphered and signed RN1.
struct Rn1Exchange {
  // Members follow the argument order a3 to a6, each length ahead of the text it belongs to.
  int32_t encLen;
  const std::u16string* cpukEncryptedRN1;
  int32_t signLen;
  const std::u16string* sprkSignRN1;
};

// DESEncipher and DESDecipher.
struct SessionCipher {
  const std::u16string* sessionKeyHash;
  const std::u16string* sessionKey;
  int32_t dataLen;
  const std::u16string* data;
};

using DesOperation = int (*)(crypto::CryptoContext&, CDataProcess&, const std::u16string*, const std::u16string*,
                             int32_t, const std::u16string*, std::u16string&);

// secret: the output is deciphered data.
void RunDesCommand(CommandContext& ctx, DesOperation operation, bool secret) {
  // Both cipher commands share one argument layout: hash in a3, key in a4, length in a5, data in
  // a6.
  const SessionCipher a{
      .sessionKeyHash = ctx.Arg(3), .sessionKey = ctx.Arg(4), .dataLen = ctx.ArgInt(5), .data = ctx.Arg(6)};
  std::u16string output;
  // Declared after output, so it is destroyed first and wipes the text while the string still
  // exists, on each way out of the function.
  WipeOnExit wipeOutput(output);
  int code =
      operation(ctx.services.crypto, ctx.sessionLog(), a.sessionKeyHash, a.sessionKey, a.dataLen, a.data, output);
  // The answer carries only the code; the text itself is kept as response data for a later
  // request. A failure keeps nothing, so earlier response data is not replaced by a partial
  // result.
  if (code == 0) ctx.KeepRespData(output, secret);
  ctx.AnswerCode(code);
}

}  // namespace

void VerifyRN1andGenerateRN2(CommandContext& ctx) {
  const Rn1Exchange a{
      .encLen = ctx.ArgInt(3), .cpukEncryptedRN1 = ctx.Arg(4), .signLen = ctx.ArgInt(5), .sprkSignRN1 = ctx.Arg(6)};
  AgentSession& session = ctx.state.session;
  // The braces hand over session members as the outputs, by position. GetEncryptRN2,
  // GetEncryptHashRN2 and GetSessionKeyHash answer from what is kept there, so this command has to
  // come before them.
  ctx.AnswerCode(crypto::subVerifyRN1andGenerateRN2(
      ctx.services.crypto, ctx.sessionLog(), a.encLen, a.cpukEncryptedRN1, a.signLen, a.sprkSignRN1,
      {session.encryptRN2, session.encryptHashRN2, session.sessionKeyHash, session.sessionKeyFlag}));
}

void VerifySessionKeyHash(CommandContext& ctx) {
  // The key comes first here and the hash second, the reverse of the cipher commands, where a3 is
  // the hash.
  const std::u16string* sessionKey = ctx.Arg(3);
  const std::u16string* sessionKeyHash = ctx.Arg(4);
  ctx.AnswerCode(crypto::subVerifySessionKeyHash(ctx.services.crypto, ctx.sessionLog(), sessionKey, sessionKeyHash));
}

void DESEncipher(CommandContext& ctx) { RunDesCommand(ctx, crypto::subDESEncipher, false); }

// Deciphered output is marked secret when it is kept; enciphered output is not.
void DESDecipher(CommandContext& ctx) { RunDesCommand(ctx, crypto::subDESDecipher, true); }

std::string RandomDigits32(CommandContext& ctx) {
  std::string digits;
  crypto::GenRandomDigits32(ctx.services.crypto, digits);
  return digits;
}

}  // namespace zk::commands
