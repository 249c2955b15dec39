// WriteRecordWithSNUMTACProc: the page hands a whole record enciphered under
// the session key; the agent deciphers it, connects the reader, checks the
// card, verifies the PIN after the customer re-inserted the card (mode 0),
// has the card sign the record and disconnects the reader again whatever
// happened. The Snd form (mode 1) relies on a PIN verified before, for
// example on the reader's keypad: its connection takes over the card
// without resetting it.
#pragma once

#include <cstdint>
#include <string>

#include "transactions/transaction_flows.h"

namespace zk::transactions {

inline constexpr size_t kMaxRecordCipherHex = 256;
inline constexpr size_t kMaxRecordBytes = 128;
// The longest PIN cipher accepted (a10 "1"): a PIN of 12 UTF-16 characters
// enciphered with its padding takes 64 hex characters.
inline constexpr size_t kMaxEncipheredPinHex = 128;

struct RecordWriteRequest {
  int mode = kModePinOnHost;
  const std::u16string* reader = nullptr;          // a3
  const std::u16string* record = nullptr;          // a4: hex of the enciphered record
  const std::u16string* expectedSerial = nullptr;  // a5
  const std::u16string* serialCheck = nullptr;     // a6: "1..." switches the check on
  const std::u16string* dialogText = nullptr;      // a7 (mode 0)
  const std::u16string* sessionKeyHash = nullptr;  // a8
  const std::u16string* sessionKey = nullptr;      // a9, also the PIN mask
  const std::u16string* pinEnciphered = nullptr;   // a10: "1..." when a11 is enciphered instead
  const std::u16string* pinText = nullptr;         // a11: transport form, or hex of the PIN enciphered
                                                   // under the session key (mode 0)
};

struct RecordWriteFields {
  std::u16string& respSNUM;
  std::u16string& respTAC;
};

// 0 with the TAC enciphered under the session key in encTac, or a code of
// the record write (0x1001 .. 0x1403, 0x4001403, the connect's code, the
// VERIFY status, the TAC encipher's code).
int32_t WriteRecordWithSNUMTACProc(FlowServices services, const RecordWriteRequest& request, RecordWriteFields out,
                                   std::u16string& encTac);

}  // namespace zk::transactions
