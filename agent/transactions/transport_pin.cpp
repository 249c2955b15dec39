/*
 * Recovers the PIN digits from the masked hex text of a request and narrows them to 8-bit text. A
 * caller has to tell three outcomes apart: no PIN, an over-long text, and a decoded PIN. The last
 * may be empty, when the hex is refused or the first character is no digit.
 */
#include "transactions/transport_pin.h"

#include <algorithm>
#include <vector>

#include "crypto/text_codecs.h"

namespace zk::transactions {
namespace {

// 0-9 stay, a-j and A-J stand for 0-9; 0 for any other character.
char16_t PinDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c;
  if (c >= 'a' && c <= 'j') return static_cast<char16_t>(u'0' + (c - 'a'));
  if (c >= 'A' && c <= 'J') return static_cast<char16_t>(u'0' + (c - 'A'));
  return 0;
}

}  // namespace

std::optional<DecodedPin> DecodeTransportPin(const std::u16string* pinText, std::u16string_view mask) {
  if (!pinText) return std::nullopt;
  DecodedPin pin;
  if (pinText->size() > kMaxTransportPinUnits) {
    pin.overLong = true;
    return pin;
  }
  // An odd last character is dropped: 7 characters are decoded as 6, giving 3 bytes.
  const std::u16string_view hex = std::u16string_view(*pinText).substr(0, pinText->size() & ~size_t{1});
  std::vector<uint8_t> bytes;
  WipeOnExit wipe(bytes);
  if (crypto::Hex_DecodeWide(hex, bytes) != 0) return pin;
  const size_t used = std::min({bytes.size(), mask.size(), kMaxPinMaskBytes});
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Byte 0x02 under mask character '3' (0x33) gives 0x31, the digit 1. Bytes past the end of the
    // mask count as 0 and so end the PIN.
    const uint8_t b = i < used ? static_cast<uint8_t>(bytes[i] ^ (mask[i] > 0xFF ? '?' : mask[i])) : 0;
    const char16_t digit = b == 0 ? 0 : PinDigit(b);
    if (digit == 0) break;
    pin.digits.push_back(digit);
  }
  return pin;
}

SecureText NarrowPin(std::u16string_view digits) {
  SecureText narrow;
  for (char16_t c : digits) narrow.push_back(c > 0xFF ? '?' : static_cast<char>(c));
  return narrow;
}

}  // namespace zk::transactions
