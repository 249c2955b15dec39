// The PIN as the transaction requests carry it: hex text of the PIN
// characters XOR the characters of a mask text the page and the agent both
// know (the expected serial number or the SessionKey text).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/secure_text.h"

namespace zk::transactions {

inline constexpr size_t kMaxTransportPinUnits = 128;  // 64 decoded bytes
inline constexpr size_t kMaxPinMaskBytes = 256;

struct DecodedPin {
  SecureU16Text digits;
  // A transport text over 128 characters: refused as a PIN of the wrong
  // length (no digit of it is decoded).
  bool overLong = false;
};

// Decodes bytes i < min(n, mask length) as byte XOR mask character (n = half
// the text's length; the mask is narrowed to 8 bits and cut to 256), reads
// the result up to its first zero byte and maps 0-9, a-j and A-J to the
// digits 0-9; any other character ends the PIN. Hex is read as the system's
// codec reads it; text it refuses decodes to an empty PIN. No PIN text
// (null): no PIN.
std::optional<DecodedPin> DecodeTransportPin(const std::u16string* pinText, std::u16string_view mask);

// The digits as 8-bit text for the PIN block.
SecureText NarrowPin(std::u16string_view digits);

}  // namespace zk::transactions
