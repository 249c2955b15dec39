// BHOCommon on Windows: the PIN pad as a Win32 window over the same model
// as the Qt view, run modally on the request thread.
#include "ui/pin_pad.h"

#include <windows.h>

#include "ui/win32/interactive_desktop.h"
#include "ui/win32/message_boxes.h"
#include "ui/win32/pin_pad_window.h"

namespace zk::ui {

int32_t BHOCommon(PinPadEnvironment& env, const std::u16string* form, const std::u16string* sessionKeyHash,
                  const std::u16string* sessionKey, PinPadOutputs& out) {
  out.Wipe();
  if (int32_t checked = CheckBhoParameters(form, sessionKeyHash, sessionKey); checked != 0) return checked;
  win32::InstallWin32MessageBoxes();
  if (!win32::DesktopAvailable()) {
    // A service session or a locked workstation: declined as the Linux
    // agent declines without a display.
    static bool logged = false;
    if (!logged) env.log.LogNarrow("  [BHOCommon] no interactive desktop: the dialog cannot be shown");
    logged = true;
    return kBhoNotConfirmed;
  }

  PinPadModel model(env.crypto, env.log, env.card, form, sessionKeyHash, sessionKey);
  if (model.Start() != 0) return kBhoNotConfirmed;
  win32::PinPadResult result = win32::PinPadResult::Cancelled;
  {
    win32::PinPadWindow window(model, env.crypto);
    if (!window.Create()) {
      unsigned long error = GetLastError();
      env.log.Logf("  [BHOCommon] the dialog's %s could not be made (error %lu)", window.failure(), error);
      model.Cancel();
    } else {
      if (env.hosting && env.owner) env.hosting->StartDialogWatch(window, *env.owner, kWatchPinPad);
      result = window.Run();
      if (env.hosting) env.hosting->StopDialogWatch();
    }
  }
  return FinishBhoCommon(model, result == win32::PinPadResult::Ok, env.log, out);
}

}  // namespace zk::ui
