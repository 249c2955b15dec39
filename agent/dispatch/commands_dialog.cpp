// BHOCommon: the PIN-pad dialog, its results kept in the response-data store
// and answered as a code, or for Internet Explorer in the dialog template.
#include "base/secure_text.h"

#include <new>

#include "base/return_codes.h"
#include "base/text.h"
#include "card/card_access.h"
#include "card/card_connection.h"
#include "card/card_files.h"
#include "card/pin_operations.h"
#include "dispatch/commands.h"
#include "dispatch/dialog_binding.h"
#include "ui/pin_pad.h"

namespace zk {
namespace {

void Wipe(std::string& s) { WipeContainer(s); }

void Wipe(std::u16string& s) { WipeContainer(s); }

// The card operations of the chip mode and the PIN check, on the card layer.
class CardForDialog final : public ui::DialogCard {
 public:
  explicit CardForDialog(CommandContext& ctx) : ctx_(ctx) {}

  int32_t ListReaders(std::u16string& text, int& count) override {
    return card::subListReadersOnlyChar(ctx_.layer(), ctx_.state.dialogLog, text, count);
  }
  int32_t ListAccounts(const std::u16string& reader, std::u16string& text, int& homeFlag) override {
    return card::subListEF1001AccountProc(ctx_.layer(), ctx_.state.dialogLog, ctx_.services.card.homeIssuer(), &reader,
                                          text, homeFlag);
  }
  int32_t VerifyPin(const ui::SecureChars& pin, const std::u16string& reader) override {
    std::u16string clear(pin.begin(), pin.end());
    int32_t result = card::DialogVerifyPIN(ctx_.layer(), ctx_.state.dialogLog, &clear, &reader);
    Wipe(clear);
    return result;
  }

 private:
  CommandContext& ctx_;
};

}  // namespace

namespace commands {

void BHOCommon(CommandContext& ctx) {
  ui::DialogHosting* hosting = ctx.services.dialogs;
  CardForDialog card(ctx);
  ui::PinPadEnvironment env{ctx.services.crypto, ctx.state.dialogLog, &card, hosting, &ctx.state.session.owner};
  // Whatever an earlier dialog left unread is gone before this one runs, so
  // that nothing of it can be read as this dialog's results.
  ctx.state.store.Clear();
  ui::PinPadOutputs out;
  int32_t result = ui::BHOCommon(env, ctx.Arg(3), ctx.Arg(4), ctx.Arg(5), out);
  if (hosting) ApplyWatcherFindings(*hosting, ctx.state.session);

  // Whole UTF-8 (three bytes for a CJK unit), never cut inside a character.
  auto whole = [](std::u16string_view text) { return EncodeUtf8(text, 3 * text.size()); };
  std::string respData, encRspData, encPwd;
  if (result == 0) {
    try {
      respData = whole(out.resultText);
      encRspData = whole(out.encResultHex);
      encPwd = whole(out.encPwd);
      ctx.state.store.SetRespData(respData);
      ctx.state.store.SetEncRspData(encRspData);
      if (!encPwd.empty()) ctx.state.store.SetEncPwd(encPwd);
    } catch (const std::bad_alloc&) {
      ctx.state.store.Clear();
      result = rc::kNoMemory;
    }
  }
  if (!ctx.jsonAnswer) {
    ctx.AnswerCode(result);
  } else if (result != 0) {
    ctx.AnswerJsonCode(result);
  } else {
    std::string resp = JsonEscaped(respData);
    std::string pwd = JsonEscaped(encPwd);
    ctx.body = "{ \"rtnCode\":0, \"respData\":\"" + resp + "\", \"encRspData\":\"" + JsonEscaped(encRspData) +
               "\",  \"encPwd\":\"" + pwd + "\" }";
    Wipe(resp);
    Wipe(pwd);
  }
  Wipe(respData);
  Wipe(encPwd);
  out.Wipe();
}

}  // namespace commands
}  // namespace zk
