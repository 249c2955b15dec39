// BHOCommon where the agent has no dialog views (the Windows build): the
// parameters are checked as everywhere, then the dialog counts as not
// confirmed, exactly as the Qt build answers when no display can be reached.
#include "base/secure_text.h"
#include "ui/gui_application.h"
#include "ui/pin_pad.h"

namespace zk::ui {

void PinPadOutputs::Wipe() {
  WipeContainer(resultText);
  WipeContainer(encResultHex);
  WipeContainer(encPwd);
}

int32_t BHOCommon(PinPadEnvironment& env, const std::u16string* form, const std::u16string* sessionKeyHash,
                  const std::u16string* sessionKey, PinPadOutputs& out) {
  out.Wipe();
  if (int32_t checked = CheckBhoParameters(form, sessionKeyHash, sessionKey); checked != 0) return checked;
  if (!EnsureGuiApplication()) {
    static bool logged = false;
    if (!logged) env.log.LogNarrow("  [BHOCommon] no display: the dialog cannot be shown");
    logged = true;
  }
  return kBhoNotConfirmed;
}

}  // namespace zk::ui
