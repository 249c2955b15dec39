#include "transactions/transport_pin.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include "crypto/text_codecs.h"

namespace zk::transactions {
namespace {

void Wipe(std::u16string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

// 0-9 stay, a-j and A-J stand for 0-9; 0 for any other character.
char16_t PinDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c;
  if (c >= 'a' && c <= 'j') return static_cast<char16_t>(u'0' + (c - 'a'));
  if (c >= 'A' && c <= 'J') return static_cast<char16_t>(u'0' + (c - 'A'));
  return 0;
}

}  // namespace

DecodedPin::~DecodedPin() { Wipe(digits_); }

DecodedPin::DecodedPin(DecodedPin&& other) noexcept : overLong(other.overLong), digits_(std::move(other.digits_)) {
  Wipe(other.digits_);
}

DecodedPin& DecodedPin::operator=(DecodedPin&& other) noexcept {
  if (this != &other) {
    Wipe(digits_);
    digits_ = std::move(other.digits_);
    overLong = other.overLong;
    Wipe(other.digits_);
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
  std::vector<uint8_t> bytes;
  if (crypto::Hex_DecodeWide(hex, bytes) != 0) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    return pin;
  }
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
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  return pin;
}

}  // namespace zk::transactions
