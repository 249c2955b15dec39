// The three RSA key buffers: filled from the stored blobs just before a
// cryptographic operation and wiped right after it.
#pragma once

#include <cstddef>

#include "base/secure_bytes.h"

namespace zk::crypto {

inline constexpr size_t kAgentPrivateKeyCapacity = 1280;  // DER RSAPrivateKey + terminator
inline constexpr size_t kServerPublicKeyCapacity = 300;   // DER RSAPublicKey + terminator

struct KeyBuffers {
  SecureBytes agentPrivateKey;        // DER RSAPrivateKey
  SecureBytes serverEncryptionKey;    // DER RSAPublicKey
  SecureBytes serverVerificationKey;  // DER RSAPublicKey

  void Wipe() {
    WipeBytes(agentPrivateKey);
    WipeBytes(serverEncryptionKey);
    WipeBytes(serverVerificationKey);
  }
};

}  // namespace zk::crypto
