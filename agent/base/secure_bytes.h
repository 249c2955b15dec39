// Byte holders for secrets (keys, PIN blocks, deciphered data): their
// storage is wiped whenever it is released, on every path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/secure_allocator.h"

namespace zk {

// A vector keeps its elements in its heap block only (no inline storage),
// and a move hands the block over, so the allocator's wipe covers it.
using SecureBytes = std::vector<uint8_t, SecureAllocator<uint8_t>>;

// Clears the content and the length at once; the block itself is wiped
// again when it is freed.
inline void WipeBytes(SecureBytes& bytes) noexcept {
  SecureWipe(bytes.data(), bytes.capacity());
  bytes.clear();
}

// A fixed-size block (PIN block, key schedule input, random block) wiped
// when it goes out of scope; copies are wiped on their own.
template <std::size_t N>
class SecureArray {
 public:
  SecureArray() = default;
  SecureArray(const SecureArray&) = default;
  SecureArray& operator=(const SecureArray&) = default;
  ~SecureArray() { Wipe(); }

  void Wipe() noexcept { SecureWipe(bytes_.data(), N); }
  void fill(uint8_t value) { bytes_.fill(value); }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  auto begin() { return bytes_.begin(); }
  auto end() { return bytes_.end(); }
  auto begin() const { return bytes_.begin(); }
  auto end() const { return bytes_.end(); }

  operator std::span<uint8_t, N>() { return bytes_; }
  operator std::span<const uint8_t, N>() const { return bytes_; }
  operator std::span<uint8_t>() { return bytes_; }
  operator std::span<const uint8_t>() const { return bytes_; }
  bool operator==(const SecureArray& other) const { return bytes_ == other.bytes_; }

 private:
  std::array<uint8_t, N> bytes_{};
};

}  // namespace zk
