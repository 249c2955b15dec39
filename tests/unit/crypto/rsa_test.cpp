// RSA operations cross-checked against OpenSSL's own PKCS#1 v1.5 API, the
// second CRT attempt for keys with exchanged primes, the strict DER reader
// and the size limits.
#include "crypto/rsa_operations.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "base/return_codes.h"
#include "base/secure_bytes.h"
#include "crypto/rsa_key_reader.h"
#include "crypto_test_support.h"

namespace zk::crypto {
namespace {

using test::RandomBytes;
using test::SharedKeys;

std::vector<uint8_t> NonZeroFirst(std::vector<uint8_t> data) {
  if (data[0] == 0) data[0] = 1;
  return data;
}

KeyBuffers BuffersWith(const std::vector<uint8_t>& agentDer) {
  const auto& k = SharedKeys();
  KeyBuffers b;
  b.agentPrivateKey.assign(agentDer.begin(), agentDer.end());
  auto enc = test::PublicDer(k.serverEncryption.get()), ver = test::PublicDer(k.serverSigning.get());
  b.serverEncryptionKey.assign(enc.begin(), enc.end());
  b.serverVerificationKey.assign(ver.begin(), ver.end());
  return b;
}

KeyBuffers Buffers() { return BuffersWith(test::PrivateDer(SharedKeys().agent.get())); }

TEST(Rsa, CrossChecksWithOpenSsl) {
  const auto& k = SharedKeys();
  KeyBuffers keys = Buffers();
  for (int round = 0; round < 5; ++round) {
    auto message = RandomBytes(8);
    // Ours -> OpenSSL.
    std::vector<uint8_t> cipher, opened;
    ASSERT_EQ(RSA_Asn1KeyEncipher(keys, cipher, message), 0);
    ASSERT_EQ(cipher.size(), 128u);
    ASSERT_TRUE(test::OsslDecrypt(k.serverEncryption.get(), cipher, opened));
    EXPECT_EQ(opened, message);
    // OpenSSL -> ours.
    SecureBytes plain;
    ASSERT_EQ(RSA_Asn1KeyDecipher(keys, plain, test::OsslEncrypt(k.agent.get(), message)), 0);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), message.begin(), message.end()));
    // Signatures both ways.
    auto data = NonZeroFirst(RandomBytes(8));
    std::vector<uint8_t> signature;
    ASSERT_EQ(RSA_Asn1_PKCS1_Sign_Data(keys, data, signature), 0);
    EXPECT_TRUE(test::OsslVerifySha1(k.agent.get(), data, signature));
    EXPECT_EQ(RSA_Asn1_PKCS1_Verify_Data(keys, data, test::OsslSignSha1(k.serverSigning.get(), data)), 0);
  }
}

// A server that drops the leading zero byte of its cipher text sends 127
// bytes (254 hex characters) for a 1024-bit key; that still deciphers.
TEST(Rsa, CipherTextWithoutLeadingZeroByte) {
  const auto& k = SharedKeys();
  KeyBuffers keys = Buffers();
  auto message = RandomBytes(8);
  std::vector<uint8_t> cipher;
  for (int tries = 0; tries < 20000 && (cipher.empty() || cipher[0] != 0); ++tries)
    cipher = test::OsslEncrypt(k.agent.get(), message);
  ASSERT_EQ(cipher[0], 0);
  SecureBytes plain;
  ASSERT_EQ(RSA_Asn1KeyDecipher(keys, plain, std::span(cipher).subspan(1)), 0);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), message.begin(), message.end()));
}

TEST(Rsa, KeysWithExchangedPrimes) {
  const auto& k = SharedKeys();
  // u kept (now p'^-1 mod q'): the first formula already fits. u recomputed
  // as q'^-1 mod p' for p' < q': only the second attempt gives the message.
  for (bool recompute : {false, true}) {
    SCOPED_TRACE(recompute);
    KeyBuffers keys = BuffersWith(test::SwappedPrivateDer(k.agent.get(), recompute));
    for (int round = 0; round < 3; ++round) {
      auto message = RandomBytes(16);
      SecureBytes plain;
      ASSERT_EQ(RSA_Asn1KeyDecipher(keys, plain, test::OsslEncrypt(k.agent.get(), message)), 0);
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), message.begin(), message.end()));
    }
    if (!recompute) {
      auto data = NonZeroFirst(RandomBytes(8));
      std::vector<uint8_t> signature;
      ASSERT_EQ(RSA_Asn1_PKCS1_Sign_Data(keys, data, signature), 0);
      EXPECT_TRUE(test::OsslVerifySha1(k.agent.get(), data, signature));
    }
  }
}

// Raw private-key operation with OpenSSL (no padding), to build blocks.
std::vector<uint8_t> RawPrivate(EVP_PKEY* key, const std::vector<uint8_t>& block) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  std::vector<uint8_t> out(128);
  size_t n = out.size();
  EXPECT_EQ(EVP_PKEY_sign(ctx, out.data(), &n, block.data(), block.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  return out;
}
std::vector<uint8_t> RawPublic(EVP_PKEY* key, const std::vector<uint8_t>& block) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  std::vector<uint8_t> out(128);
  size_t n = out.size();
  EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &n, block.data(), block.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

TEST(Rsa, UnpaddingRulesAndCodes) {
  const auto& k = SharedKeys();
  KeyBuffers keys = Buffers();
  SecureBytes plain;
  // 00 02 PS 00 with nothing after it: an empty message.
  std::vector<uint8_t> block(128, 0x5A);
  block[0] = 0;
  block[1] = 2;
  block[127] = 0;
  ASSERT_EQ(RSA_Asn1KeyDecipher(keys, plain, RawPublic(k.agent.get(), block)), 0);
  EXPECT_TRUE(plain.empty());
  // No zero after PS, or type 1: -9.
  block[127] = 0x5A;
  EXPECT_EQ(RSA_Asn1KeyDecipher(keys, plain, RawPublic(k.agent.get(), block)), rc::kBadBlockFormat);
  block[1] = 1;
  block[127] = 0;
  EXPECT_EQ(RSA_Asn1KeyDecipher(keys, plain, RawPublic(k.agent.get(), block)), rc::kBadBlockFormat);
  // Cipher text longer than the modulus, or not below it.
  EXPECT_EQ(RSA_Asn1KeyDecipher(keys, plain, RandomBytes(129)), rc::kBadInput);
  EXPECT_EQ(RSA_Asn1KeyDecipher(keys, plain, std::vector<uint8_t>(128, 0xFF)), rc::kBadInput);

  // A signature carrying only the first 20 bytes of the DigestInfo: 0x300D.
  auto data = NonZeroFirst(RandomBytes(8));
  auto good = test::OsslSignSha1(k.serverSigning.get(), data);
  std::vector<uint8_t> recovered = RawPublic(k.serverSigning.get(), good);  // 00 01 FF.. 00 DigestInfo
  std::vector<uint8_t> cut(128, 0xFF);
  cut[0] = 0;
  cut[1] = 1;
  cut[127 - 20] = 0;
  std::copy(recovered.end() - 35, recovered.end() - 15, cut.end() - 20);
  EXPECT_EQ(RSA_Asn1_PKCS1_Verify_Data(keys, data, RawPrivate(k.serverSigning.get(), cut)), rc::kDigestInfoMismatch);
  EXPECT_EQ(RSA_Asn1_PKCS1_Verify_Data(keys, NonZeroFirst(RandomBytes(8)), good), rc::kDigestInfoMismatch);
  auto other = recovered;
  other[1] = 2;  // block type 2 under a signature
  EXPECT_EQ(RSA_Asn1_PKCS1_Verify_Data(keys, data, RawPrivate(k.serverSigning.get(), other)), rc::kBadBlockFormat);
  // Entry checks.
  auto zeroFirst = data;
  zeroFirst[0] = 0;
  // A zero first byte is fine for verifying (RN1 is the server's choice),
  // refused for signing.
  EXPECT_EQ(RSA_Asn1_PKCS1_Verify_Data(keys, zeroFirst, test::OsslSignSha1(k.serverSigning.get(), zeroFirst)), 0);
  EXPECT_EQ(RSA_Asn1_PKCS1_Verify_Data(keys, data, {}), rc::kMissingArgument);
  EXPECT_EQ(RSA_Asn1_PKCS1_Verify_Data(keys, data, RandomBytes(257)), rc::kSignatureTooLong);
  std::vector<uint8_t> signature;
  EXPECT_EQ(RSA_Asn1_PKCS1_Sign_Data(keys, zeroFirst, signature), rc::kMissingArgument);
}

TEST(Rsa, KeyReaderAndLimits) {
  auto modulus = RandomBytes(128), exponent = std::vector<uint8_t>{1, 0, 1};
  modulus[0] |= 0x80;
  auto seq = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> c;
    for (const auto& p : parts) c.insert(c.end(), p.begin(), p.end());
    return test::DerSequence(c);
  };
  RsaPublicKey key;
  ASSERT_EQ(RSA_ParsePublicKey(seq({test::DerInteger(modulus), test::DerInteger(exponent)}), key), 0);
  EXPECT_TRUE(std::equal(key.modulus.begin(), key.modulus.end(), modulus.begin(), modulus.end()));  // leading 00 gone

  // A SubjectPublicKeyInfo instead of an RSAPublicKey.
  auto spki = test::DerSequence(test::DerSequence({0x06, 0x01, 0x00}), 0x30);
  EXPECT_EQ(RSA_ParsePublicKey(test::DerSequence(test::DerSequence(std::vector<uint8_t>{3, 1, 0}, 0x03)), key),
            rc::kNotAnInteger);
  EXPECT_EQ(RSA_ParsePublicKey(spki, key), rc::kNotAnInteger);

  struct Bad {
    const char* name;
    std::vector<uint8_t> der;
  } bad[] = {
      {"indefinite", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}},
      {"five length bytes", {0x30, 0x85, 0, 0, 0, 0, 3, 0x02, 0x01, 0x05}},
      {"sequence past buffer", {0x30, 0x10, 0x02, 0x01, 0x05}},
      {"element past sequence", {0x30, 0x03, 0x02, 0x05, 0x05, 0x02, 0x01, 0x03}},
      {"zero length integer", {0x30, 0x05, 0x02, 0x00, 0x02, 0x01, 0x03}},
      {"missing exponent", {0x30, 0x03, 0x02, 0x01, 0x05}},
      {"long form past buffer", {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02}},
      {"empty", {}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(RSA_ParsePublicKey(b.der, key), rc::kBadLength);
  }

  // A 143-byte modulus is past the limit; a 142-byte one works.
  for (size_t bytes : {142u, 143u}) {
    SCOPED_TRACE(bytes);
    auto n = RandomBytes(bytes);
    n[0] |= 0x80;
    n.back() |= 1;
    KeyBuffers buffers;
    auto der = seq({test::DerInteger(n), test::DerInteger(exponent)});
    buffers.serverEncryptionKey.assign(der.begin(), der.end());
    std::vector<uint8_t> cipher;
    EXPECT_EQ(RSA_Asn1KeyEncipher(buffers, cipher, RandomBytes(8)), bytes == 142 ? 0 : rc::kKeyIntegerDoesNotFit);
  }
  // Modulus below 19 bytes; empty key buffer.
  KeyBuffers small;
  auto der = seq({test::DerInteger(RandomBytes(18)), test::DerInteger(exponent)});
  small.serverEncryptionKey.assign(der.begin(), der.end());
  std::vector<uint8_t> cipher;
  EXPECT_EQ(RSA_Asn1KeyEncipher(small, cipher, RandomBytes(8)), rc::kBadLength);
  SecureBytes plain;
  EXPECT_EQ(RSA_Asn1KeyDecipher(KeyBuffers{}, plain, RandomBytes(128)), rc::kBadLength);
}

TEST(Rsa, EqualPrimesRefused) {
  auto p = RandomBytes(64);
  p[0] |= 0x80;
  std::vector<uint8_t> content = test::DerInteger({});
  for (const auto& v : {RandomBytes(128), std::vector<uint8_t>{3}, RandomBytes(128), p, p, RandomBytes(63),
                        RandomBytes(63), RandomBytes(63)}) {
    auto i = test::DerInteger(v);
    content.insert(content.end(), i.begin(), i.end());
  }
  KeyBuffers keys;
  auto der = test::DerSequence(content);
  keys.agentPrivateKey.assign(der.begin(), der.end());
  SecureBytes plain;
  EXPECT_EQ(RSA_Asn1KeyDecipher(keys, plain, RandomBytes(100)), rc::kEqualPrimes);
}

}  // namespace
}  // namespace zk::crypto
