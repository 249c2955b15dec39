// The codecs' lax rules that pages rely on.
#include "crypto/text_codecs.h"

#include <gtest/gtest.h>

#include "crypto_test_support.h"

namespace zk::crypto {
namespace {

TEST(TextCodecs, Hex) {
  EXPECT_EQ(Hex_Encode(std::vector<uint8_t>{0x00, 0xAB, 0x5F}), "00AB5F");
  EXPECT_EQ(Hex_EncodeWide(std::vector<uint8_t>{0x00, 0xAB, 0x5F}), u"00AB5F");
  // Encodes the character codes rather than reading the text as hex: A is 0x41 and 1 is 0x31.
  EXPECT_EQ(Hex_EncodeText(u"A1"), u"4131");
  // Letters count on from A = 10, so G is 16 and Z is 35; their low four bits, 0 and 3, give the
  // byte 0x03. In the same way x is 33, which leaves 1.
  struct Case {
    const char* text;
    int code;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"abCD", 0, {0xAB, 0xCD}},
      {"ABC", 0, {0xAB, 0xC0}},  // odd count: last digit is a high nibble
      {"GZ", 0, {0x03}},         // letters past F keep their low four bits
      {"0x", 0, {0x01}},
      {"12-4", -1, {0x12}},  // stops at the hyphen, earlier bytes stay
      {"-1", -1, {}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out;
    EXPECT_EQ(Hex_Decode(c.text, out), c.code);
    EXPECT_EQ(out, c.bytes);
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(Hex_DecodeWide(u"fF00", out), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0x00}));
}

TEST(TextCodecs, Base64) {
  EXPECT_EQ(Base64_Encode(std::vector<uint8_t>{'f'}), "Zg==");
  EXPECT_EQ(Base64_Encode(std::vector<uint8_t>{'f', 'o'}), "Zm8=");
  EXPECT_EQ(Base64_Encode(std::vector<uint8_t>{'f', 'o', 'o'}), "Zm9v");
  EXPECT_EQ(Base64_Encode({}), "");

  std::u16string out = u"untouched";
  // The return value is the length needed, 8 characters for 4 bytes, whether or not it fits. A
  // caller has to compare it with the capacity to know if out was written.
  EXPECT_EQ(Base64_EncodeWide(std::vector<uint8_t>{1, 2, 3, 4}, 7, out), 8);  // capacity one short
  EXPECT_EQ(out, u"untouched");
  EXPECT_EQ(Base64_EncodeWide(std::vector<uint8_t>{1, 2, 3, 4}, 8, out), 8);
  EXPECT_EQ(out, u"AQIDBA==");

  // Line breaks are skipped even inside a group of four, while an incomplete group yields nothing.
  // With the asterisk as 0, the values 0, 38, 61 and 47 pack into 0x02, 0x6F, 0x6F.
  struct Case {
    const char16_t* text;
    int result;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {u"Zm9v\r\nYmFy", 6, {'f', 'o', 'o', 'b', 'a', 'r'}},
      {u"Zm9", 0, {}},
      {u"Zg==", 1, {'f'}},
      {u"Zm8=", 2, {'f', 'o'}},
      {u"Z\n\rm9v", 3, {'f', 'o', 'o'}},
      {u"*m9v", 3, {0x02, 0x6F, 0x6F}},  // outside the alphabet counts as 0
      {u"", 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(Base64_DecodeWide(c.text, bytes), c.result);
    EXPECT_EQ(bytes, c.bytes);
  }
  // 301 is 3 * 100 + 1, so the round trip also passes through a final group with two padding
  // characters.
  auto random = test::RandomBytes(301);
  std::string text = Base64_Encode(random);
  std::vector<uint8_t> back;
  EXPECT_EQ(Base64_DecodeWide(std::u16string(text.begin(), text.end()), back), 301);
  EXPECT_EQ(back, random);
}

}  // namespace
}  // namespace zk::crypto
