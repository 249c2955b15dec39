// Reader of the DER key structures RSAPublicKey and RSAPrivateKey (RFC 8017
// A.1). Every length is checked against the enclosing structure and the
// buffer; key integers come out big-endian without leading zero bytes.
#pragma once

#include <cstdint>
#include <span>

#include "base/secure_bytes.h"

namespace zk::crypto {

struct RsaPublicKey {
  SecureBytes modulus;
  SecureBytes exponent;
};

struct RsaPrivateKey {
  SecureBytes version;  // keeps its leading zero bytes
  SecureBytes modulus;
  SecureBytes publicExponent;
  SecureBytes privateExponent;
  SecureBytes prime1;       // p
  SecureBytes prime2;       // q
  SecureBytes exponent1;    // dp
  SecureBytes exponent2;    // dq
  SecureBytes coefficient;  // u
};

// 0; 5 for bad or missing length octets (indefinite form, more than four
// length bytes, a zero length, content past the structure or the buffer, a
// missing element); 0x3013 for an element whose tag is not INTEGER;
// 0x300E when memory runs out.
int RSA_ParsePublicKey(std::span<const uint8_t> der, RsaPublicKey& key);
int RSA_ParsePrivateKey(std::span<const uint8_t> der, RsaPrivateKey& key);

}  // namespace zk::crypto
