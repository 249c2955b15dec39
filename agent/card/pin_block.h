// The card's PIN block and the narrowed PIN texts the PIN flows work on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/secure_bytes.h"
#include "base/secure_text.h"

namespace zk::card {

inline constexpr size_t kPinBlockBytes = 8;
// Wiped when it goes out of scope.
using PinBlock = SecureArray<kPinBlockBytes>;

// The text of the all-FF block (the "no PIN" block of the host and
// keypad variants).
inline constexpr std::string_view kEmptyPinText = "FFFFFFFFFFFFFFFF";

// UTF-16 to 8-bit: units above 0xFF become '?', which no digit or hex check
// accepts. The whole text is narrowed (no cut), so an over-long PIN fails
// the length check and an over-long serial text never matches.
std::string NarrowText(std::u16string_view text);
// The same into a holder that wipes it (PINs); null gives an empty text.
SecureText NarrowSecret(const std::u16string* text);

// Packs hex digits two per byte into an FF-prefilled block (an odd last
// digit gets the low nibble F). False for a character that is neither a
// digit nor a letter, for a letter that is no hex digit, and for more than
// 16 characters.
bool BuildPinBlock(std::string_view pin, PinBlock& block);

inline bool AllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace zk::card
