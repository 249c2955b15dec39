// The session-key protocol: the RN1/RN2 exchange with the bank server, the
// check of a session key that a request carries (enciphered under the agent
// key, with its SHA-1 hash), and the DES/TDEA operations under that key.
// Text arguments are the decoded request parameters; null means missing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/diagnostic_log.h"
#include "base/secure_bytes.h"
#include "base/secure_text.h"
#include "crypto/crypto_context.h"

namespace zk::crypto {

inline constexpr size_t kRsaHexShort = 254;  // 127-byte RSA values
inline constexpr size_t kRsaHexLong = 256;   // 128-byte RSA values
inline constexpr size_t kKeyHashHexLength = 40;
inline constexpr size_t kMaxDesDataHex = 2048;   // subDESEncipher / subDESDecipher
inline constexpr size_t kMaxDesTextHex = 64000;  // subDESDecipherText
inline constexpr size_t kMaxBinEncipherBytes = 0x1000000;
inline constexpr size_t kRandomNumberBytes = 8;

// Where the exchange leaves its results: each text is replaced as its step
// succeeds; the flag is cleared at the start and set to 1 on success.
struct SessionKeyResults {
  std::u16string& encryptRN2;
  std::u16string& encryptHashRN2;
  std::u16string& sessionKeyHash;
  int32_t& sessionKeyFlag;
};

int subVerifyRN1andGenerateRN2(CryptoContext& crypto, CDataProcess& log, int32_t encLen,
                               const std::u16string* cpukEncryptedRN1, int32_t signLen,
                               const std::u16string* sprkSignRN1, SessionKeyResults results);

// 0 when the enciphered session key deciphers and matches its hash.
int subVerifySessionKeyHash(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKey,
                            const std::u16string* sessionKeyHash);

// Data: DataLen bytes as hex text (at most 2048 characters). Output:
// upper-case hex of the cipher text / of the plain bytes.
int subDESEncipher(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKeyHash,
                   const std::u16string* sessionKey, int32_t dataLen, const std::u16string* data,
                   std::u16string& encData);
// The plain hex is a secret: the holder wipes it when released.
int subDESDecipher(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKeyHash,
                   const std::u16string* sessionKey, int32_t dataLen, const std::u16string* data,
                   SecureU16Text& decData);
int subDESDecipher(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKeyHash,
                   const std::u16string* sessionKey, int32_t dataLen, const std::u16string* data,
                   std::u16string& decData);

// The transaction flows' decipher: stricter lengths, up to 64000 hex
// characters, the plain bytes returned as text (8-bit characters widened
// when the second or fourth byte is not zero, UTF-16 otherwise), ended at
// the first zero character.
int subDESDecipherText(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKey,
                       const std::u16string* sessionKeyHash, int32_t dataLen, const std::u16string* data,
                       std::u16string& text);

// Enciphers raw bytes (two-key TDEA-CBC, padded, zero initial value) and
// returns the base64 text.
int subBinEncipher(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKeyHash,
                   const std::u16string* sessionKey, std::span<const uint8_t> bytes, std::u16string& text);

namespace detail {
// Hex-decodes and RSA-deciphers a session key with the loaded agent key.
// 0, 0x1006 (bad hex) or 0x1301 (does not decipher).
int DecipherSessionKey(const KeyBuffers& keys, const std::u16string& sessionKeyHex, SecureBytes& key);
// 0 when SHA-1(key) equals the 20 bytes of the hash text; 0x1006 for a bad
// hex character, 0x1306 otherwise.
int CheckKeyHash(std::span<const uint8_t> key, const std::u16string& hashHex);
// The first 16 bytes of a session key as a two-key TDEA key (a single-DES
// key is followed by zero bytes, as in the zero-filled key buffer).
SecureBytes TwoKeyTdeaKey(std::span<const uint8_t> sessionKey);
}  // namespace detail

}  // namespace zk::crypto
