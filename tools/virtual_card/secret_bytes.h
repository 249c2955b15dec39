// Bytes that hold a secret (PIN digits, the TAC key): wiped when they go.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zk::vcard {

// Owns a byte buffer and overwrites it with OPENSSL_cleanse before the contents are dropped,
// whether by destruction, assignment or an explicit wipe. Copies are deep, so each one holds and
// later wipes its own buffer. The accessors lend pointers into the buffer, which a wipe, an
// assignment or the end of the object makes stale.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(std::string_view text) : bytes_(text.begin(), text.end()) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      // Must come before the assignment: the vector may free its old buffer to grow, and that
      // memory would keep the secret.
      Wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      Wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { Wipe(); }

  std::span<const uint8_t> view() const { return bytes_; }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  void Wipe() {
    // Cleansed while size() still covers the bytes; clear() alone only sets the size to zero.
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace zk::vcard
