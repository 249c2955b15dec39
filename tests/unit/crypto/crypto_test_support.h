// Keys, blobs and settings for the crypto tests, made with OpenSSL's own API
// (never with the code under test), plus small hex helpers.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/openssl_handles.h"
#include "base/settings.h"

namespace zk::crypto::test {

using Pkey = ossl::Pkey;

std::vector<uint8_t> FromHex(const std::string& hex);
std::string ToHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> RandomBytes(size_t n);

Pkey GenerateRsa(int bits);
std::vector<uint8_t> PrivateDer(EVP_PKEY* key);  // RSAPrivateKey
std::vector<uint8_t> PublicDer(EVP_PKEY* key);   // RSAPublicKey

// RSAPrivateKey with p/q and dp/dq exchanged; recomputeCoefficient picks
// u = q'^-1 mod p' for the new order (else the original u is kept).
std::vector<uint8_t> SwappedPrivateDer(EVP_PKEY* key, bool recomputeCoefficient);

// DER helpers for hand-made structures.
std::vector<uint8_t> DerInteger(const std::vector<uint8_t>& magnitude);
std::vector<uint8_t> DerSequence(const std::vector<uint8_t>& content, uint8_t tag = 0x30);

// Stored blob: 4-byte big-endian cipher length, then two-key TDEA-CBC (zero
// IV, PKCS padding) made with EVP_des_ede_cbc.
std::vector<uint8_t> MakeBlob(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& key);

// OpenSSL's own PKCS#1 v1.5 operations.
std::vector<uint8_t> OsslEncrypt(EVP_PKEY* key, const std::vector<uint8_t>& message);
bool OsslDecrypt(EVP_PKEY* key, const std::vector<uint8_t>& cipher, std::vector<uint8_t>& message);
std::vector<uint8_t> OsslSignSha1(EVP_PKEY* key, const std::vector<uint8_t>& data);
bool OsslVerifySha1(EVP_PKEY* key, const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature);
std::vector<uint8_t> OsslTdeaCbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data, bool encrypt);

// The three protocol keys and a deployment's settings for them.
struct ProtocolKeys {
  Pkey agent;             // the agent's key pair
  Pkey serverEncryption;  // the server's encryption key pair
  Pkey serverSigning;     // the server's signing key pair
};
const ProtocolKeys& SharedKeys();  // generated once per test program
AgentSettings MakeSettings(const ProtocolKeys& keys);
AgentSettings MakeSettingsWithAgentDer(const ProtocolKeys& keys, const std::vector<uint8_t>& agentDer);

}  // namespace zk::crypto::test
