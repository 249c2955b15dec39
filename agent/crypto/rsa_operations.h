// The four RSA operations of the session-key protocol, PKCS#1 v1.5 (block
// type 2 for enciphering, block type 1 with a SHA-1 DigestInfo for
// signatures). They take their keys from the loaded key buffers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/secure_bytes.h"
#include "crypto/key_buffers.h"

namespace zk::crypto {

// Largest modulus the operations take, in bytes (1136 bits).
inline constexpr size_t kMaxModulusBytes = 142;
// Largest signature the verifier reads.
inline constexpr size_t kMaxSignatureBytes = 256;
inline constexpr size_t kSignedDataBytes = 8;
inline constexpr size_t kDigestInfoBytes = 35;

// RSAES-PKCS1-v1_5 decryption with the agent private key. The cipher text
// is read as a big-endian number and must be below the modulus (-3
// otherwise, also when it is longer than the modulus length). On success
// the message (possibly empty) is in plain.
int RSA_Asn1KeyDecipher(const KeyBuffers& keys, SecureBytes& plain, std::span<const uint8_t> cipher);

// RSAES-PKCS1-v1_5 encryption with the server encryption key; the cipher
// text has the modulus length.
int RSA_Asn1KeyEncipher(const KeyBuffers& keys, std::vector<uint8_t>& cipher, std::span<const uint8_t> message);

// RSASSA-PKCS1-v1_5 / SHA-1 over exactly 8 bytes with the agent private key;
// 0x3000 for other lengths or data beginning with a zero byte.
int RSA_Asn1_PKCS1_Sign_Data(const KeyBuffers& keys, std::span<const uint8_t> data, std::vector<uint8_t>& signature);

// RSASSA-PKCS1-v1_5 / SHA-1 verification with the server verification key.
// 0x3000 for missing data or signature (data may begin with a zero byte).
int RSA_Asn1_PKCS1_Verify_Data(const KeyBuffers& keys, std::span<const uint8_t> data,
                               std::span<const uint8_t> signature);

namespace detail {
// PKCS#1 v1.5 type 2 unpadding of a k-byte block in time that does not
// depend on its content: leading zero bytes, the type byte 2, padding up to
// the first zero byte (no minimum length), then the message. requirePrefix
// also requires the block to begin 00 02. 0 with the message, or -9.
int UnpadType2(std::span<const uint8_t> block, bool requirePrefix, SecureBytes& message);
}  // namespace detail

}  // namespace zk::crypto
