// SHA-1 against the FIPS 180 examples and lengths that straddle the padding
// boundary; the random block's no-zero rule and parity modes.
#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>

#include "crypto/random_block.h"
#include "crypto/sha1_digest.h"
#include "crypto_test_support.h"

namespace zk::crypto {
namespace {

std::string Sha1Hex(const std::string& text) {
  Sha1Digest d;
  EXPECT_EQ(SHA1_Digest(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), d), 0);
  return test::ToHex({d.begin(), d.end()});
}

TEST(Sha1, Fips180Vectors) {
  EXPECT_EQ(Sha1Hex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(Sha1Hex(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  // 56 bytes: the padding needs a second block.
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
  // 55 and 64 bytes, and the incremental form in uneven pieces.
  EXPECT_EQ(Sha1Hex(std::string(55, 'a')), "C1C8BBDC22796E28C0E15163D20899B65621D65A");
  EXPECT_EQ(Sha1Hex(std::string(64, 'a')), "0098BA824B5C16427BD7A1122A5A442A25EC644D");
  std::string text(64, 'a');
  Sha1 sha;
  sha.Add(std::span(reinterpret_cast<const uint8_t*>(text.data()), 7));
  sha.Add(std::span(reinterpret_cast<const uint8_t*>(text.data()) + 7, 57));
  Sha1Digest d;
  ASSERT_TRUE(sha.Finish(d));
  EXPECT_EQ(test::ToHex({d.begin(), d.end()}), "0098BA824B5C16427BD7A1122A5A442A25EC644D");
}

TEST(RandomBlock, ParityModesAndZeroBytes) {
  std::set<std::string> seen;
  int zerosInEvenMode = 0;
  for (int i = 0; i < 2000; ++i) {
    std::array<uint8_t, 8> odd{}, even{}, none{};
    ASSERT_EQ(GenRandomBlock(odd, kParityOdd), 0);
    ASSERT_EQ(GenRandomBlock(even, "12345678 and more", kParityEven), 0);
    ASSERT_EQ(GenRandomBlock(none, "short", 2), 0);
    for (int b = 0; b < 8; ++b) {
      EXPECT_EQ(std::popcount(odd[b]) % 2, 1);
      EXPECT_NE(odd[b], 0);
      EXPECT_EQ(std::popcount(even[b]) % 2, 0);
      EXPECT_NE(none[b], 0);
      zerosInEvenMode += even[b] == 0;
    }
    seen.insert(test::ToHex({odd.begin(), odd.end()}));
  }
  EXPECT_EQ(seen.size(), 2000u);  // two calls never repeat (same seed or none)
  // Even parity turns a 0x01 into 0x00: about 16000/255 = 63 zeros expected.
  EXPECT_GT(zerosInEvenMode, 20);
}

}  // namespace
}  // namespace zk::crypto
