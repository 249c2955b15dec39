// PIN verification and change: on the host (PIN in the request or typed in
// the agent's dialog) or on the keypad of a PIN-pad reader. PINs reach the
// card only as PIN blocks; every narrowed copy is wiped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/diagnostic_log.h"
#include "card/pcsc_layer.h"

namespace zk::card {

inline constexpr size_t kMinPinLength = 6;
inline constexpr size_t kMaxPinLength = 12;

// The command entry: a PIN verifies on the host; no PIN (null or empty)
// classifies the reader of the slot and lets its keypad take the PIN.
int32_t subVerifyPIN(PcscLayer& layer, CDataProcess& log, int slot, const std::u16string* pin);
// By the PIN-entry class of the reader; 0x1101 for an empty reader name.
int32_t subVerifyPINProc(PcscLayer& layer, CDataProcess& log, std::string_view readerName, int slot,
                         std::string_view pin);
// The three variants.
int32_t subVerifyPINHost(PcscLayer& layer, CDataProcess& log, int slot, std::string_view pin);
int32_t subVerifyPINAcr86(PcscLayer& layer, CDataProcess& log, int slot, std::string_view pin);
int32_t subVerifyPINSnd(PcscLayer& layer, CDataProcess& log, int slot, std::string_view pin);

// The OK step of the PIN-pad dialog: connects the reader, verifies on the
// host, disconnects. 0x1404 when the reader cannot be connected.
int32_t DialogVerifyPIN(PcscLayer& layer, CDataProcess& log, const std::u16string* pin, const std::u16string* reader);

// The PIN change; checkFlag is 0 or 1 (the commands refuse other values).
int32_t subChangePINProc(PcscLayer& layer, CDataProcess& log, const std::u16string* reader,
                         const std::u16string* oldPin, const std::u16string* newPin,
                         const std::u16string* expectedSerial, int checkFlag);
int32_t subChangePIN(PcscLayer& layer, CDataProcess& log, const std::u16string* reader, std::string_view oldPin,
                     std::string_view newPin, std::string_view expectedSerial, int checkFlag);
int32_t subChangePINSnd(PcscLayer& layer, CDataProcess& log, const std::u16string* reader);

}  // namespace zk::card
