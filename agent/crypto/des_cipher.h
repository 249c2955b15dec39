// DES and triple-DES (TDEA, two- and three-key) with the system's chaining
// modes and padding rule. Stateless: every call sets its key up once and runs
// all of its blocks through that one schedule.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/secure_bytes.h"

namespace zk::crypto {

inline constexpr size_t kDesBlock = 8;
inline constexpr size_t kDesKeyBytes = 8;

// Key variants: 0 single DES (K1), 1 two-key TDEA (K1,K2), 2 three-key (K1,K2,K3).
inline constexpr uint8_t kKeySingleDes = 0;
inline constexpr uint8_t kKeyTwoKeyTdea = 1;
inline constexpr uint8_t kKeyThreeKeyTdea = 2;

// Encipher modes.
inline constexpr uint8_t kModeEcb = 0;
inline constexpr uint8_t kModeCbcPadded = 1;
inline constexpr uint8_t kModeCfb = 2;
inline constexpr uint8_t kModeOfb = 3;  // and every value other than 0, 1, 2, 4
inline constexpr uint8_t kModeCbcNoPadding = 4;

// The key variant for a key of 8, 16 or 24 bytes: (length - 1) / 8.
inline uint8_t KeyVariantForLength(size_t length) { return static_cast<uint8_t>((length - 1) / 8); }

// One block under one DES key. 0, or 0x3000 when a buffer is too short.
int DES_BlockEncipher(std::span<const uint8_t> input, std::span<const uint8_t> key, std::span<uint8_t> output);
int DES_BlockDecipher(std::span<const uint8_t> input, std::span<const uint8_t> key, std::span<uint8_t> output);

// Enciphers the input with the key variant and mode. The initial value (8
// bytes) is needed by every mode but ECB. Returns 0 with the output resized
// to the output length, 0x3000 (key shorter than the variant needs, unknown
// variant, missing initial value) or 0x3001 (modes 0 and 4 with a length that
// is not a multiple of 8); on failure the output is left untouched.
int DES_Encipher(std::span<const uint8_t> input, std::vector<uint8_t>& output, std::span<const uint8_t> key,
                 uint8_t keyVariant, uint8_t mode, std::span<const uint8_t> initialValue);

// CBC decipher with the key variant, then padding removal. A length that is
// not a multiple of 8 deciphers its last partial block as if zero-filled.
// Returns 0 with the output at the plain length, 0x3000, or 0x3002 (last
// plain byte above 8, or a padding count above the length) with the output
// holding the raw plain text of all blocks.
int DES_Decipher(std::span<const uint8_t> initialValue, std::span<const uint8_t> input, std::span<const uint8_t> key,
                 std::vector<uint8_t>& output, uint8_t keyVariant);
int DES_Decipher(std::span<const uint8_t> initialValue, std::span<const uint8_t> input, std::span<const uint8_t> key,
                 SecureBytes& output, uint8_t keyVariant);

// CBC decipher with a 16-byte two-key TDEA key. Mode 1 removes the padding,
// mode 4 does not; any other mode returns 0 and leaves the output untouched.
int TDES2_Decipher(std::span<const uint8_t> input, std::span<const uint8_t> initialValue, std::span<const uint8_t> key,
                   std::vector<uint8_t>& output, uint8_t mode);
int TDES2_Decipher(std::span<const uint8_t> input, std::span<const uint8_t> initialValue, std::span<const uint8_t> key,
                   SecureBytes& output, uint8_t mode);

// Stored blob: 4-byte big-endian cipher length L (top bit clear, L > 0), then
// ceil(L/8)*8 bytes of two-key TDEA-CBC under a zero initial value, padded as
// mode 1. Deciphers into the output (plain bytes followed by one zero byte)
// and reports the plain length. 0; -3 when the key is not 16 bytes or the
// blob is malformed or truncated; -1 for a padding byte above 8. The output
// is cleared on every failure.
int TDES2_BlobDecipher(std::span<const uint8_t> blob, std::span<const uint8_t> key, SecureBytes& output,
                       size_t& plainLength);

}  // namespace zk::crypto
