// BHOCommon's outputs: their wipe, and how a closed dialog fills them. The
// same for every front end of the PIN pad.
#include <thread>

#include "base/secure_text.h"
#include "base/text.h"
#include "ui/pin_pad.h"

namespace zk::ui {

void PinPadOutputs::Wipe() {
  WipeContainer(resultText);
  WipeContainer(encResultHex);
  WipeContainer(encPwd);
}

int32_t FinishBhoCommon(PinPadModel& model, bool confirmed, CDataProcess& log, PinPadOutputs& out) {
  if (!confirmed || model.end() != DialogEnd::Ok) {
    model.WipeResults();
    std::this_thread::sleep_for(kPauseAfterUnconfirmed);
    return kBhoNotConfirmed;
  }
  out.resultText.assign(model.resultText().begin(), model.resultText().end());
  out.encResultHex = WidenBytes(HexUpper(model.encResult()));
  out.encPwd = model.encPwd();
  model.WipeResults();
  log.LogNarrow("  [BHOCommon Finish]");
  return 0;
}

}  // namespace zk::ui
