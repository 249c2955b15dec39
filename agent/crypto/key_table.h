// The local key table behind the PIN pad: wrapped per-dialog store keys,
// sealed display texts, the echo command's random digits, and the two
// dialog-oriented session-key ciphers whose codes name the failing step.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/secure_bytes.h"
#include "crypto/crypto_context.h"

namespace zk::crypto {

inline constexpr size_t kStoreKeyBytes = 16;
inline constexpr size_t kMaxFieldDecipherHex = 4768;    // SessionDecipherField data
inline constexpr size_t kMaxFieldEncipherUnits = 1192;  // SessionEncipherField data
inline constexpr size_t kMaxSealInputBytes = 191;       // SealDisplayText (base64 fits 256)
inline constexpr size_t kRandomDigits = 32;

// Draws a 16-byte store key and writes it enciphered under the table key
// (two-key TDEA, CBC without padding, store IV). 0; 0x3000 for an offset
// past the entry or an unconfigured table; -1 if the generator fails.
int GenWrappedKey(const CryptoContext& crypto, uint8_t tableType, std::span<uint8_t, kStoreKeyBytes> wrapped,
                  uint8_t keyOffset);
int UnwrapStoreKey(const CryptoContext& crypto, SecureBytes& storeKey, uint8_t tableType, uint8_t keyOffset,
                   std::span<const uint8_t> wrapped);
// Unwraps the store key and deciphers the input (CBC without padding, store IV).
int DecipherWithStoreKey(const CryptoContext& crypto, std::span<const uint8_t> input, uint8_t tableType,
                         SecureBytes& output, std::span<const uint8_t> wrapped, uint8_t keyOffset);
// Encipher-side counterpart used when the dialog keeps a table under its store key.
int EncipherWithStoreKey(const CryptoContext& crypto, std::span<const uint8_t> input, uint8_t tableType,
                         std::vector<uint8_t>& output, std::span<const uint8_t> wrapped, uint8_t keyOffset);

// Two-key TDEA-CBC (padded) under the display key at the offset and the
// display IV, base64, widened. Returns the cipher's code; an empty input
// returns 0 and writes nothing; more than 191 bytes returns 0x1001.
int SealDisplayText(const CryptoContext& crypto, uint8_t displayOffset, std::u16string& output,
                    std::span<const uint8_t> input);
// The inverse: the plain bytes read as UTF-16 text (little-endian units).
int UnsealDisplayText(const CryptoContext& crypto, uint8_t displayOffset, std::u16string_view sealed,
                      std::u16string& text);

// 32 characters '0'..'9'. 0, or -1 (digits empty) if the generator fails.
int GenRandomDigits32(const CryptoContext& crypto, std::string& digits);

// Deciphers a hex field under the session key (two-key TDEA with its first
// 16 bytes, padded CBC, zero IV); the key buffers must be loaded. length:
// in the hex character count, out the plain byte count.
int SessionDecipherField(const CryptoContext& crypto, std::u16string& output, const std::u16string* sessionKeyHash,
                         const std::u16string* sessionKey, int32_t& length, const std::u16string* data);
// Enciphers a UTF-16 field (mode 1 or 4) under the session key; each cipher
// byte becomes one output unit; chain receives the last cipher block.
// length: in the character count, out the cipher byte count.
int SessionEncipherField(const CryptoContext& crypto, std::span<const uint8_t> initialValue, std::u16string& output,
                         const std::u16string* sessionKeyHash, const std::u16string* sessionKey, int32_t& length,
                         const std::u16string* data, uint8_t mode, std::array<uint8_t, 8>& chain);

// 1 when some byte pair, from the start, is (digit, letter or space; 0).
int LooksLikeWideText(std::span<const uint8_t> bytes);

}  // namespace zk::crypto
