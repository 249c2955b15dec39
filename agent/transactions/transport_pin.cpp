#include "transactions/transport_pin.h"

#include <algorithm>
#include <vector>

#include "base/secure_bytes.h"
#include "base/secure_text.h"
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

DecodedPin::~DecodedPin() { WipeContainer(digits_); }

// A moved short string leaves its characters in the source's inline
// buffer: the source's whole storage is wiped after the move.
DecodedPin::DecodedPin(DecodedPin&& other) noexcept : overLong(other.overLong), digits_(std::move(other.digits_)) {
  WipeContainer(other.digits_);
}

DecodedPin& DecodedPin::operator=(DecodedPin&& other) noexcept {
  if (this != &other) {
    WipeContainer(digits_);
    digits_ = std::move(other.digits_);
    overLong = other.overLong;
    WipeContainer(other.digits_);
  }
  return *this;
}

std::optional<DecodedPin> DecodeTransportPin(const std::u16string* pinText, std::u16string_view mask) {
  if (!pinText) return std::nullopt;
  DecodedPin pin;
  if (pinText->size() > kMaxTransportPinUnits) {
    pin.overLong = true;
    return pin;
  }
  const std::u16string_view hex = std::u16string_view(*pinText).substr(0, pinText->size() & ~size_t{1});
  SecureBytes bytes;
  if (crypto::Hex_DecodeWide(hex, bytes) != 0) return pin;
  const size_t used = std::min({bytes.size(), mask.size(), kMaxPinMaskBytes});
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t maskByte = i < used ? static_cast<uint8_t>(mask[i] > 0xFF ? '?' : mask[i]) : 0;
    bytes[i] = i < used ? static_cast<uint8_t>(bytes[i] ^ maskByte) : 0;
  }
  for (uint8_t b : bytes) {
    const char16_t digit = b == 0 ? 0 : PinDigit(b);
    if (digit == 0) break;
    pin.digits().push_back(digit);
  }
  return pin;
}

}  // namespace zk::transactions
