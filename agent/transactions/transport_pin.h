// The PIN as the transaction requests carry it: hex text of the PIN
// characters XOR the characters of a mask text the page and the agent both
// know (the expected serial number or the SessionKey text).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zk::transactions {

inline constexpr size_t kMaxTransportPinUnits = 128;  // 64 decoded bytes
inline constexpr size_t kMaxPinMaskBytes = 256;

// The decoded PIN digits, wiped when it goes out of scope.
class DecodedPin {
 public:
  DecodedPin() = default;
  ~DecodedPin();
  DecodedPin(DecodedPin&& other) noexcept;
  DecodedPin& operator=(DecodedPin&& other) noexcept;
  DecodedPin(const DecodedPin&) = delete;
  DecodedPin& operator=(const DecodedPin&) = delete;

  const std::u16string& digits() const { return digits_; }
  std::u16string& digits() { return digits_; }
  // A transport text over 128 characters: refused as a PIN of the wrong
  // length (no digit of it is decoded).
  bool overLong = false;

 private:
  std::u16string digits_;
};

// Decodes bytes i < min(n, mask length) as byte XOR mask character (n = half
// the text's length; the mask is narrowed to 8 bits and cut to 256), reads
// the result up to its first zero byte and maps 0-9, a-j and A-J to the
// digits 0-9; any other character ends the PIN. Hex is read as the system's
// codec reads it; text it refuses decodes to an empty PIN. No PIN text (null): no PIN.
std::optional<DecodedPin> DecodeTransportPin(const std::u16string* pinText, std::u16string_view mask);

}  // namespace zk::transactions
