// BHOCommon's dialog operation without Qt in its interface: checks the
// command's parameters, shows the PIN pad modally on the calling (request)
// thread, and hands back the three result texts.
#pragma once

#include <cstdint>
#include <string>

#include "base/diagnostic_log.h"
#include "crypto/crypto_context.h"
#include "ui/dialog_hosting.h"
#include "ui/pin_pad_model.h"

namespace zk::ui {

struct PinPadOutputs {
  std::u16string resultText;    // every row's value in clear (masked rows empty)
  std::u16string encResultHex;  // table text and record under the session key, hex
  std::u16string encPwd;        // the password row under the session key, hex
  void Wipe();
};

struct PinPadEnvironment {
  crypto::CryptoContext& crypto;
  CDataProcess& log;
  DialogCard* card = nullptr;
  DialogHosting* hosting = nullptr;     // the dialog watch runs beside the dialog when set
  const SessionOwner* owner = nullptr;  // the session's owner browser (watched, its window stood with)
};

// 0 (OK), 0x1001002, 0x1001003, 0x2001506, or 0x3001403 for every other
// end (Cancel, time-out, failed start-up, browser gone, no display, and an
// OK whose password or clear-data record could not be enciphered).
int32_t BHOCommon(PinPadEnvironment& env, const std::u16string* form, const std::u16string* sessionKeyHash,
                  const std::u16string* sessionKey, PinPadOutputs& out);

// The end of BHOCommon once its dialog has closed (confirmed: the front end's
// OK): a confirmed dialog's outputs, else the model's results wiped and the
// pause after an unconfirmed end. 0 or 0x3001403.
int32_t FinishBhoCommon(PinPadModel& model, bool confirmed, CDataProcess& log, PinPadOutputs& out);

}  // namespace zk::ui
