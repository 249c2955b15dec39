/*
 * Runs one PIN-pad dialog from the parameter check to the result: a started model is shown in a
 * modal dialog, with the owner watch beside it, and FinishBhoCommon turns the way it ended into
 * outputs.
 */
#include "ui/pin_pad.h"

#include "ui/gui_application.h"
#include "ui/owner_window.h"
#include "ui/pin_pad_dialog.h"

namespace zk::ui {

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
    // On leaving the block the window link goes first, as its destructor still uses the dialog.
    // The model outlives both, because FinishBhoCommon reads it.
    PinPadDialog dialog(model, env.crypto);
    OwnerWindowLink ownerWindow(dialog, env.owner ? env.owner->Get() : OwnerBrowser{});
    if (env.hosting && env.owner) env.hosting->StartDialogWatch(dialog, *env.owner, kWatchPinPad);
    result = dialog.exec();
    if (env.hosting) env.hosting->StopDialogWatch();
  }
  return FinishBhoCommon(model, result == QDialog::Accepted, env.log, out);
}

}  // namespace zk::ui
