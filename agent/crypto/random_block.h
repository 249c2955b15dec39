// Random 8-byte blocks for keys, padding, random numbers and keypad layouts,
// drawn from the library's CSPRNG (RAND_bytes, seeded by the OS).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zk::crypto {

inline constexpr size_t kRandomBlockBytes = 8;
inline constexpr size_t kRandomSeedBytes = 8;

// Parity modes.
inline constexpr uint8_t kParityOdd = 0;   // DES key parity; never a zero byte
inline constexpr uint8_t kParityEven = 1;  // may turn a 0x01 into 0x00
inline constexpr uint8_t kParityNone = 2;  // and every other value

// Fills the 8-byte block: no byte is zero before the parity step (a zero
// byte is replaced by a fresh non-zero random byte), then parity per mode.
// A seed of 8 characters or more adds its first 8 bytes to the generator as
// extra input; a shorter one is ignored. Returns 0, or -1 (block zeroed) if
// the generator fails, which callers treat as a failed operation.
int GenRandomBlock(std::span<uint8_t, kRandomBlockBytes> output, std::string_view seed, uint8_t parityMode);
inline int GenRandomBlock(std::span<uint8_t, kRandomBlockBytes> output, uint8_t parityMode) {
  return GenRandomBlock(output, {}, parityMode);
}

// Two blocks into consecutive halves of a 16-byte buffer.
int GenRandomBlock16(std::span<uint8_t, 2 * kRandomBlockBytes> output, uint8_t parityMode);

}  // namespace zk::crypto
