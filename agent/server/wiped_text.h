// Request and answer texts carry PINs and deciphered data: they are wiped
// when they are dropped, and a move leaves nothing behind in the source.
#pragma once

#include <string>
#include <utility>

#include <openssl/crypto.h>

namespace zk {

class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  WipedText(WipedText&& other) noexcept { Take(other); }
  WipedText& operator=(WipedText&& other) noexcept {
    if (this != &other) {
      Wipe();
      Take(other);
    }
    return *this;
  }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { Wipe(); }

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

  void Wipe() noexcept {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
  }

 private:
  // A short text lives inside the string object itself, where a move would
  // leave a copy: copy it and wipe the source instead.
  static constexpr size_t kInlineLimit = 32;
  void Take(WipedText& other) noexcept {
    if (other.text_.capacity() <= kInlineLimit) {
      text_.assign(other.text_);  // fits the inline buffer: no allocation
      other.Wipe();
    } else {
      text_ = std::move(other.text_);
      other.text_.clear();
    }
  }

  std::string text_;
};

}  // namespace zk
