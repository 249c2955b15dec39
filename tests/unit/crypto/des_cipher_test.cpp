// DES / TDEA: published known answers, the chaining modes against OpenSSL's
// own modes, the padding rule, and stored blobs written by the openssl tool.
#include "crypto/des_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/return_codes.h"
#include "crypto_test_support.h"

namespace zk::crypto {
namespace {

using test::FromHex;
using test::RandomBytes;
using test::ToHex;

// With an all-zero IV the first CBC block equals the plain ECB result, because XOR with zero
// changes nothing. That lets CBC-only calls be checked against one-block ECB answers.
const std::vector<uint8_t> kZeroIv(8, 0);

struct KnownAnswer {
  const char* name;
  // Selects how many 8-byte DES keys the key holds; key must have the matching length, 8, 16 or 24
  // bytes.
  uint8_t variant;
  const char* key;
  const char* plain;
  // Must be upper-case hex, since it is compared as text with what ToHex returns, not as bytes.
  const char* cipher;
};

// FIPS 81 (DES ECB example), SP 800-17 variable-plaintext entry 1, SP 800-67
// Appendix B (three-key TDEA ECB); the two-key entry is K1 = K2, which must
// equal single DES (see DesKnownAnswers).
const KnownAnswer kKnownAnswers[] = {
    {"fips81_des", kKeySingleDes, "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"sp800_17_des", kKeySingleDes, "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"sp800_67_tdea3", kKeyThreeKeyTdea, "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
     "5468652071756663"
     "6B2062726F776E20"
     "666F78206A756D70",
     "A826FD8CE53B855F"
     "CCE21C8112256FE6"
     "68D5C05DD9B6B900"},
    {"fips81_as_tdea2", kKeyTwoKeyTdea, "0123456789ABCDEF0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
};

TEST(DesCipher, KnownAnswersEcb) {
  for (const auto& v : kKnownAnswers) {
    SCOPED_TRACE(v.name);
    auto key = FromHex(v.key), plain = FromHex(v.plain), expected = FromHex(v.cipher);
    std::vector<uint8_t> cipher;
    // ECB takes no chaining value, so an empty IV is accepted here, while padded CBC refuses one.
    ASSERT_EQ(DES_Encipher(plain, cipher, key, v.variant, kModeEcb, {}), 0);
    EXPECT_EQ(ToHex(cipher), v.cipher);
    // TDES2_Decipher works with a 16-byte key, so only the two-key entry can go back through it.
    // The entry is a single block, which is why CBC with a zero IV recovers an ECB cipher text.
    if (v.variant == kKeyTwoKeyTdea) {
      std::vector<uint8_t> back;
      ASSERT_EQ(TDES2_Decipher(expected, kZeroIv, key, back, kModeCbcNoPadding), 0);
      EXPECT_EQ(back, plain);
    }
  }
  uint8_t out[8];
  auto key = FromHex("0123456789ABCDEF");
  ASSERT_EQ(DES_BlockEncipher(FromHex("4E6F772069732074"), key, out), 0);
  EXPECT_EQ(ToHex({out, out + 8}), "3FA40E8A984D4815");
  // The cipher text is copied into a temporary vector first, so the call doesn't read its input
  // from the array it writes to.
  ASSERT_EQ(DES_BlockDecipher(std::vector<uint8_t>(out, out + 8), key, out), 0);
  EXPECT_EQ(ToHex({out, out + 8}), "4E6F772069732074");
}

// Our chaining on top of the block cipher must agree with OpenSSL's own
// CBC/CFB64/OFB for every key variant, including partial last blocks.
TEST(DesCipher, ModesAgreeWithOpenSslModes) {
  // The three tables are indexed by variant. Entry 0 uses the three-key cipher for single DES:
  // encrypt, decrypt, encrypt with one repeated key cancels down to one encryption.
  const EVP_CIPHER* cbc[] = {EVP_des_ede3_cbc(), EVP_des_ede_cbc(), EVP_des_ede3_cbc()};
  const EVP_CIPHER* cfb[] = {EVP_des_ede3_cfb64(), EVP_des_ede_cfb64(), EVP_des_ede3_cfb64()};
  const EVP_CIPHER* ofb[] = {EVP_des_ede3_ofb(), EVP_des_ede_ofb(), EVP_des_ede3_ofb()};
  for (uint8_t variant = 0; variant <= 2; ++variant) {
    // Variants 0, 1 and 2 need 8, 16 and 24 key bytes.
    auto key = RandomBytes(size_t{8} * (variant + 1u));
    // OpenSSL's key for the variant: single DES as K1,K1,K1.
    std::vector<uint8_t> osslKey = variant == 0 ? std::vector<uint8_t>{} : key;
    if (variant == 0)
      for (int i = 0; i < 3; ++i) osslKey.insert(osslKey.end(), key.begin(), key.end());
    auto iv = RandomBytes(8);
    // Covers empty input, less than a block, whole blocks, and whole blocks with a tail: 37 is
    // four blocks and 5 bytes.
    for (size_t length : {0u, 5u, 8u, 13u, 16u, 37u}) {
      SCOPED_TRACE(testing::Message() << "variant " << int(variant) << " length " << length);
      auto data = RandomBytes(length);
      auto reference = [&](const EVP_CIPHER* c, bool pad) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, c, nullptr, osslKey.data(), iv.data());
        EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
        // Padding adds at most 8 bytes, so 16 spare bytes are enough for both calls below.
        std::vector<uint8_t> out(length + 16);
        int a = 0, b = 0;
        EVP_EncryptUpdate(ctx, out.data(), &a, data.data(), static_cast<int>(length));
        EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
        EVP_CIPHER_CTX_free(ctx);
        // The real size is the sum of both calls. For 13 bytes, padded CBC gives 8 from the update
        // and 8 from the final call, 16 in all; CFB and OFB stay at 13.
        out.resize(static_cast<size_t>(a) + static_cast<size_t>(b));
        return out;
      };
      std::vector<uint8_t> out;
      ASSERT_EQ(DES_Encipher(data, out, key, variant, kModeCbcPadded, iv), 0);
      EXPECT_EQ(out, reference(cbc[variant], true));
      ASSERT_EQ(DES_Encipher(data, out, key, variant, kModeCfb, iv), 0);
      EXPECT_EQ(out, reference(cfb[variant], false));
      // Mode 9 must give the same bytes as kModeOfb. Both list elements need the same type, hence
      // the explicit uint8_t.
      for (uint8_t ofbMode : {kModeOfb, uint8_t{9}}) {
        ASSERT_EQ(DES_Encipher(data, out, key, variant, ofbMode, iv), 0);
        EXPECT_EQ(out, reference(ofb[variant], false));
        std::vector<uint8_t> twice;
        // OFB only XORs a key stream onto the data, so enciphering a second time with the same key
        // and IV restores the input.
        ASSERT_EQ(DES_Encipher(out, twice, key, variant, ofbMode, iv), 0);
        EXPECT_EQ(twice, data);
      }
      std::vector<uint8_t> plain;
      // The OFB loop has overwritten out, so the padded CBC text is made again before
      // DES_Decipher, which takes the IV first and strips the padding.
      ASSERT_EQ(DES_Encipher(data, out, key, variant, kModeCbcPadded, iv), 0);
      ASSERT_EQ(DES_Decipher(iv, out, key, plain, variant), 0);
      EXPECT_EQ(plain, data);
    }
  }
}

TEST(DesCipher, PaddingAndLengthRules) {
  auto key = RandomBytes(16);
  std::vector<uint8_t> out, plain;
  // Padding is always added, even to whole blocks: 16 bytes grow to 24 with eight bytes of 08, and
  // 13 grow to 16 with three bytes of 03.
  struct Case {
    size_t length;
    size_t cipherLength;
    uint8_t lastPlainByte;
  } cases[] = {{16, 24, 0x08}, {13, 16, 0x03}, {0, 8, 0x08}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto data = RandomBytes(c.length);
    ASSERT_EQ(DES_Encipher(data, out, key, kKeyTwoKeyTdea, kModeCbcPadded, kZeroIv), 0);
    ASSERT_EQ(out.size(), c.cipherLength);
    // Deciphering without padding removal keeps the padding bytes visible, so their values can be
    // checked.
    ASSERT_EQ(TDES2_Decipher(out, kZeroIv, key, plain, kModeCbcNoPadding), 0);
    ASSERT_EQ(plain.size(), c.cipherLength);
    size_t pad = c.cipherLength - c.length;
    for (size_t i = c.length; i < plain.size(); ++i) EXPECT_EQ(plain[i], c.lastPlainByte);
    EXPECT_EQ(pad, c.lastPlainByte);
  }
  // Empty input: one block, E(08..08 XOR IV).
  auto iv = RandomBytes(8);
  ASSERT_EQ(DES_Encipher({}, out, key, kKeyTwoKeyTdea, kModeCbcPadded, iv), 0);
  std::vector<uint8_t> block(8, 0x08), expected;
  for (size_t i = 0; i < 8; ++i) block[i] ^= iv[i];
  // CBC enciphers the first block as E(P XOR IV). Doing the XOR by hand and using ECB must
  // therefore give the same block.
  ASSERT_EQ(DES_Encipher(block, expected, key, kKeyTwoKeyTdea, kModeEcb, {}), 0);
  EXPECT_EQ(out, expected);

  // Modes 0 and 4 refuse partial blocks and leave the output alone.
  out = {1, 2, 3};
  EXPECT_EQ(DES_Encipher(RandomBytes(12), out, key, kKeyTwoKeyTdea, kModeCbcNoPadding, kZeroIv),
            rc::kLengthNotBlockMultiple);
  EXPECT_EQ(DES_Encipher(RandomBytes(12), out, key, kKeyTwoKeyTdea, kModeEcb, {}), rc::kLengthNotBlockMultiple);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  // Padded CBC without an IV, an 8-byte key for the two-key variant, and variant 3 are all refused
  // with the same code, the last even though 32 bytes would continue the 8-bytes-per-key pattern.
  EXPECT_EQ(DES_Encipher(RandomBytes(8), out, key, kKeyTwoKeyTdea, kModeCbcPadded, {}), rc::kMissingArgument);
  EXPECT_EQ(DES_Encipher(RandomBytes(8), out, RandomBytes(8), kKeyTwoKeyTdea, kModeEcb, {}), rc::kMissingArgument);
  EXPECT_EQ(DES_Encipher(RandomBytes(8), out, RandomBytes(32), 3, kModeEcb, {}), rc::kMissingArgument);
}

TEST(DesCipher, LaxPaddingRemoval) {
  auto key = RandomBytes(24);
  // Cipher blocks whose last plain byte is chosen, made with mode 4.
  auto cipherEndingIn = [&](uint8_t last) {
    std::vector<uint8_t> plain = RandomBytes(16), cipher;
    plain[15] = last;
    EXPECT_EQ(DES_Encipher(plain, cipher, key, kKeyThreeKeyTdea, kModeCbcNoPadding, kZeroIv), 0);
    return std::pair(plain, cipher);
  };
  std::vector<uint8_t> out;
  auto [plain9, cipher9] = cipherEndingIn(0x09);
  EXPECT_EQ(DES_Decipher(kZeroIv, cipher9, key, out, kKeyThreeKeyTdea), rc::kBadPadding);
  EXPECT_EQ(out, plain9);  // raw plain text of all blocks
  auto [plain0, cipher0] = cipherEndingIn(0x00);
  EXPECT_EQ(DES_Decipher(kZeroIv, cipher0, key, out, kKeyThreeKeyTdea), 0);
  EXPECT_EQ(out, plain0);                         // length unchanged
  auto [plain5, cipher5] = cipherEndingIn(0x05);  // other padding bytes unchecked
  EXPECT_EQ(DES_Decipher(kZeroIv, cipher5, key, out, kKeyThreeKeyTdea), 0);
  // The last byte 05 removes five bytes, 16 - 5 = 11, although the four before it are random.
  EXPECT_EQ(out.size(), 11u);
  EXPECT_EQ(TDES2_Decipher(cipher9, kZeroIv, RandomBytes(16), out, 7), 0);  // other modes: nothing
}

TEST(DesCipher, BlobsWrittenByOpensslEncLoad) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the openssl program and a POSIX shell";
#endif
  auto key = RandomBytes(16);
  auto plain = RandomBytes(601);
  // The random suffix keeps runs that share the temp directory apart.
  auto dir = std::filesystem::temp_directory_path() / ("zk-blob-" + ToHex(RandomBytes(6)));
  std::filesystem::create_directories(dir);
  {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // openssl reads the file.
    std::ofstream(dir / "plain", std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
  }
  // Passing the key with -K rather than a password means no salt header precedes the cipher text.
  // The tool pads by default, so 601 bytes become 608.
  std::string command = "openssl enc -des-ede-cbc -K " + ToHex(key) + " -iv 0000000000000000 -in '" +
                        (dir / "plain").string() + "' -out '" + (dir / "cipher").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "cipher", std::ios::binary);
  // The extra parentheses around the first iterator stop this line from being parsed as a function
  // declaration.
  std::vector<uint8_t> cipher((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  uint32_t n = static_cast<uint32_t>(cipher.size());
  // A blob is the cipher length as four big-endian bytes, then the cipher text: 608 is 00 00 02
  // 60.
  std::vector<uint8_t> blob{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  blob.insert(blob.end(), cipher.begin(), cipher.end());

  SecureBytes out;
  size_t length = 0;
  ASSERT_EQ(TDES2_BlobDecipher(blob, key, out, length), 0);
  EXPECT_EQ(length, plain.size());
  // The buffer is one byte longer than the reported length, to hold the terminating zero.
  ASSERT_EQ(out.size(), plain.size() + 1);
  EXPECT_EQ(out.back(), 0);  // terminated
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));

  // Malformed blobs: missing key, zero or top-bit length, truncated body.
  EXPECT_EQ(TDES2_BlobDecipher(blob, RandomBytes(8), out, length), rc::kBadInput);
  auto bad = blob;
  bad[0] = 0x80;
  EXPECT_EQ(TDES2_BlobDecipher(bad, key, out, length), rc::kBadInput);
  EXPECT_EQ(TDES2_BlobDecipher(std::vector<uint8_t>{0, 0, 0, 0}, key, out, length), rc::kBadInput);
  // The prefix still says 608 while only 607 bytes follow.
  EXPECT_EQ(TDES2_BlobDecipher(std::span(blob).first(blob.size() - 1), key, out, length), rc::kBadInput);
  // The earlier successful call had filled out, so this shows that a refused blob also clears it.
  EXPECT_TRUE(out.empty());
  // Wrong key: padding byte almost surely above 8 (else a short plain text).
  int code = TDES2_BlobDecipher(blob, RandomBytes(16), out, length);
  // A padding error surfaces here as kFailed, not as the kBadPadding that DES_Decipher returns. A
  // last byte such as 03 is accepted and yields 605 bytes.
  EXPECT_TRUE(code == rc::kFailed || (code == 0 && length != plain.size()));
}

}  // namespace
}  // namespace zk::crypto
