/*
 * Narrows UTF-16 text to 8-bit characters and packs PIN digits into the card's fixed-size block,
 * refusing text it cannot pack.
 */
#include "card/pin_block.h"

#include "base/text.h"

namespace zk::card {

std::string NarrowText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) out.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
  return out;
}

SecureText NarrowSecret(const std::u16string* text) {
  SecureText out;
  if (!text) return out;
  out.reserve(text->size());
  for (char16_t unit : *text) out.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
  return out;
}

bool BuildPinBlock(std::string_view pin, PinBlock& block) {
  block.fill(0xFF);
  if (pin.size() > 2 * kPinBlockBytes) return false;
  for (size_t i = 0; i < pin.size(); ++i) {
    int nibble = HexDigitValue(pin[i]);
    if (nibble < 0) {
      // Drops the digits packed so far, so a refused PIN leaves only FF bytes.
      block.fill(0xFF);
      return false;
    }
    uint8_t& byte = block[i / 2];
    // For example, 12345 packs to 12 34 5F, followed by five FF bytes.
    if (i % 2 == 0)
      byte = static_cast<uint8_t>((nibble << 4) | 0x0F);
    else
      byte = static_cast<uint8_t>((byte & 0xF0) | nibble);
  }
  return true;
}

}  // namespace zk::card
