#include "ui/pin_pad.h"

#include "base/secure_text.h"

#include <thread>

#include "base/text.h"
#include "ui/gui_application.h"
#include "ui/owner_window.h"
#include "ui/pin_pad_dialog.h"

namespace zk::ui {
namespace {

void WipeString(std::u16string& s) { WipeContainer(s); }

}  // namespace

void PinPadOutputs::Wipe() {
  WipeString(resultText);
  WipeString(encResultHex);
  WipeString(encPwd);
}

int32_t BHOCommon(PinPadEnvironment& env, const std::u16string* form, const std::u16string* sessionKeyHash,
                  const std::u16string* sessionKey, PinPadOutputs& out) {
  out.Wipe();
  if (int32_t checked = CheckBhoParameters(form, sessionKeyHash, sessionKey); checked != 0) return checked;
  if (!EnsureGuiApplication()) {
    static bool logged = false;
    if (!logged) env.log.LogNarrow("  [BHOCommon] no display: the dialog cannot be shown");
    logged = true;
    return kBhoNotConfirmed;
  }

  PinPadModel model(env.crypto, env.log, env.card, form, sessionKeyHash, sessionKey);
  if (model.Start() != 0) return kBhoNotConfirmed;
  int result = 0;
  {
    PinPadDialog dialog(model, env.crypto);
    OwnerWindowLink ownerWindow(dialog, env.owner ? env.owner->Get() : OwnerBrowser{});
    if (env.hosting && env.owner) env.hosting->StartDialogWatch(dialog, *env.owner, kWatchPinPad);
    result = dialog.exec();
    if (env.hosting) env.hosting->StopDialogWatch();
  }
  if (result != QDialog::Accepted || model.end() != DialogEnd::Ok) {
    model.WipeResults();
    std::this_thread::sleep_for(kPauseAfterUnconfirmed);
    return kBhoNotConfirmed;
  }
  out.resultText.assign(model.resultText().begin(), model.resultText().end());
  out.encResultHex = WidenBytes(HexUpper(model.encResult()));
  out.encPwd = model.encPwd();
  model.WipeResults();
  env.log.LogNarrow("  [BHOCommon Finish]");
  return 0;
}

}  // namespace zk::ui
