// The DER reader of the stored RSA keys (RSAPublicKey, RSAPrivateKey) on
// arbitrary bytes: it answers a code and never reads outside the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/rsa_key_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so reading past it is caught.
  std::vector<uint8_t> der(data, data + size);
  std::span<const uint8_t> bytes(der);
  zk::crypto::RsaPublicKey publicKey;
  int rc = zk::crypto::RSA_ParsePublicKey(bytes, publicKey);
  if (rc == 0 && (publicKey.modulus.size() > size || publicKey.exponent.size() > size)) __builtin_trap();
  zk::crypto::RsaPrivateKey privateKey;
  rc = zk::crypto::RSA_ParsePrivateKey(bytes, privateKey);
  if (rc == 0 && privateKey.modulus.size() + privateKey.prime1.size() > size) __builtin_trap();
  return 0;
}
