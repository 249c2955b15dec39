// The constant-time type 2 unpadding against the rule it replaces, written
// out plainly here: leading zeros, type byte 2, padding to the first zero,
// the message after it.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <optional>
#include <random>

#include "base/return_codes.h"
#include "crypto/rsa_operations.h"
#include "crypto_test_support.h"

namespace zk::crypto {
namespace {

std::optional<std::vector<uint8_t>> PlainRule(const std::vector<uint8_t>& block, bool requirePrefix) {
  if (requirePrefix && (block.size() < 2 || block[0] != 0 || block[1] != 2)) return std::nullopt;
  size_t i = 0;
  while (i < block.size() && block[i] == 0) ++i;
  if (i == block.size() || block[i] != 2) return std::nullopt;
  auto zero = std::find(block.begin() + static_cast<std::ptrdiff_t>(i + 1), block.end(), uint8_t{0});
  if (zero == block.end()) return std::nullopt;
  return std::vector<uint8_t>(zero + 1, block.end());
}

void ExpectSameAsPlainRule(const std::vector<uint8_t>& block) {
  for (bool requirePrefix : {false, true}) {
    SCOPED_TRACE(testing::Message() << "prefix " << requirePrefix << ", block of " << block.size());
    SecureBytes message(3, 0x77);  // replaced or cleared either way
    int code = detail::UnpadType2(block, requirePrefix, message);
    auto expected = PlainRule(block, requirePrefix);
    if (expected) {
      ASSERT_EQ(code, 0);
      EXPECT_TRUE(std::equal(message.begin(), message.end(), expected->begin(), expected->end()));
    } else {
      EXPECT_EQ(code, rc::kBadBlockFormat);
      EXPECT_TRUE(message.empty());
    }
  }
}

std::vector<uint8_t> Block(std::initializer_list<int> head, size_t fill, uint8_t with,
                           std::initializer_list<int> tail) {
  std::vector<uint8_t> b;
  for (int v : head) b.push_back(static_cast<uint8_t>(v));
  b.insert(b.end(), fill, with);
  for (int v : tail) b.push_back(static_cast<uint8_t>(v));
  return b;
}

TEST(RsaUnpad, EveryShapeOfBlockAsThePlainRule) {
  const std::vector<std::vector<uint8_t>> cases = {
      Block({0, 2}, 117, 0x5A, {0, 1, 2, 3, 4, 5, 6, 7, 8}),     // an 8-byte message
      Block({0, 2}, 125, 0x5A, {0}),                             // empty message
      Block({0, 2}, 126, 0x5A, {}),                              // no zero after the padding
      Block({0, 2, 0}, 125, 0x33, {}),                           // no padding at all
      Block({0, 1}, 117, 0xFF, {0, 1, 2, 3, 4, 5, 6, 7, 8}),     // type 1
      Block({0, 0, 2}, 116, 0x5A, {0, 1, 2, 3, 4, 5, 6, 7, 8}),  // two leading zeros
      Block({2}, 118, 0x5A, {0, 1, 2, 3, 4, 5, 6, 7, 8}),        // no leading zero
      Block({}, 127, 0, {2}),                                    // type byte last
      Block({}, 128, 0, {}),                                     // all zeros
      Block({0, 2}, 0, 0, {0}),
      Block({0, 2}, 0, 0, {}),
      Block({0}, 0, 0, {}),
      Block({2, 0}, 0, 0, {}),
      Block({0, 3}, 100, 0x5A, {0, 1}),
      {},
  };
  for (const auto& block : cases) ExpectSameAsPlainRule(block);
}

TEST(RsaUnpad, RandomBlocksAsThePlainRule) {
  std::mt19937 random(20261220);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> block(static_cast<size_t>(round % 7 == 0 ? round % 130 : 128));
    for (auto& b : block) b = static_cast<uint8_t>(byte(random) < 40 ? 0 : byte(random));
    // Mostly valid-looking starts, so both outcomes come up often.
    if (block.size() > 3 && round % 3 != 0) {
      block[0] = 0;
      block[1] = round % 5 == 0 ? 0 : 2;
      if (block[1] == 0) block[2] = 2;
    }
    ExpectSameAsPlainRule(block);
  }
}

std::vector<uint8_t> RawPublic(EVP_PKEY* key, const std::vector<uint8_t>& block) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  std::vector<uint8_t> out(block.size());
  size_t n = out.size();
  EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &n, block.data(), block.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// The formula is chosen once per key: keys stored in either order of their
// primes (coefficient kept or computed for the new order) decipher, sign
// and refuse a block that is not type 2 alike.
TEST(RsaUnpad, EveryKeyOrderDeciphersSignsAndRefuses) {
  const auto& k = test::SharedKeys();
  std::vector<std::vector<uint8_t>> ders = {test::PrivateDer(k.agent.get()),
                                            test::SwappedPrivateDer(k.agent.get(), false),
                                            test::SwappedPrivateDer(k.agent.get(), true)};
  for (size_t i = 0; i < ders.size(); ++i) {
    SCOPED_TRACE(i);
    KeyBuffers keys;
    keys.agentPrivateKey.assign(ders[i].begin(), ders[i].end());
    auto message = test::RandomBytes(16);
    SecureBytes plain;
    ASSERT_EQ(RSA_Asn1KeyDecipher(keys, plain, test::OsslEncrypt(k.agent.get(), message)), 0);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), message.begin(), message.end()));
    auto data = test::RandomBytes(8);
    data[0] |= 1;
    std::vector<uint8_t> signature;
    ASSERT_EQ(RSA_Asn1_PKCS1_Sign_Data(keys, data, signature), 0);
    EXPECT_TRUE(test::OsslVerifySha1(k.agent.get(), data, signature));
    // A type 1 block enciphered without padding: refused.
    std::vector<uint8_t> block(128, 0xFF);
    block[0] = 0;
    block[1] = 1;
    block[100] = 0;
    EXPECT_EQ(RSA_Asn1KeyDecipher(keys, plain, RawPublic(k.agent.get(), block)), rc::kBadBlockFormat);
  }
}

}  // namespace
}  // namespace zk::crypto
