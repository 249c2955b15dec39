// The card's PIN block and the narrowed PIN texts the PIN flows work on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zk::card {

inline constexpr size_t kPinBlockBytes = 8;
using PinBlock = std::array<uint8_t, kPinBlockBytes>;

// The text of the all-FF block (the "no PIN" block of the host and
// keypad variants).
inline constexpr std::string_view kEmptyPinText = "FFFFFFFFFFFFFFFF";

// An 8-bit text wiped when it goes out of scope.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  size_t size() const { return text_.size(); }

 private:
  std::string text_;
};

// A block wiped when it goes out of scope.
struct WipedPinBlock {
  PinBlock bytes{};
  WipedPinBlock() = default;
  WipedPinBlock(const WipedPinBlock&) = delete;
  WipedPinBlock& operator=(const WipedPinBlock&) = delete;
  ~WipedPinBlock();
};

// UTF-16 to 8-bit: units above 0xFF become '?', which no digit or hex check
// accepts. The whole text is narrowed (no cut), so an over-long PIN fails
// the length check and an over-long serial text never matches.
std::string NarrowText(std::u16string_view text);
SecretText NarrowSecret(const std::u16string* text);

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
