// The transport form of the PIN in transaction requests.
#include "transactions/transport_pin.h"

#include <gtest/gtest.h>

#include <string>

namespace zk::transactions {
namespace {

// What a page sends: hex of (PIN character XOR mask character).
std::u16string Encode(std::string_view pin, std::string_view mask) {
  // Upper-case digits for the output; the decoder's acceptance of lower case is tested with a
  // literal text instead.
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  for (size_t i = 0; i < pin.size(); ++i) {
    // Past the end of the mask the character is XORed with 0 and travels unchanged. With mask
    // "99", '1' becomes 0x31 ^ 0x39 = 08, while a third character '3' stays 33.
    uint8_t b = static_cast<uint8_t>(pin[i]) ^ (i < mask.size() ? static_cast<uint8_t>(mask[i]) : 0);
    out.push_back(static_cast<char16_t>(kHex[b >> 4]));
    out.push_back(static_cast<char16_t>(kHex[b & 15]));
  }
  return out;
}

// Decoding undoes the XOR, maps the letters a to j in either case to 0 to 9, and stops at the
// first character that is neither digit nor such a letter.
TEST(TransportPinTest, DecodesAgainstTheMask) {
  const std::string serial = "9980012345678901";
  const std::string sessionKey(256, 'C');
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string mask;
    std::u16string pin;
  };
  // Bad input still yields a value, only a shorter or empty one. A cut keeps the digits before it,
  // but a character that is not hex voids the whole text: "01#203" gives nothing, not "1".
  const Case cases[] = {
      // Against a serial of "0" characters each digit travels as its low nibble.
      {"zero serial", u"010203040506", u"0000000000000000", u"123456"},
      {"serial mask", Encode("12345678", serial), u"9980012345678901", u"12345678"},
      {"letters a-j", Encode("abcdefghij", serial), u"9980012345678901", u"0123456789"},
      {"letters A-J", Encode("JIHGFEDCBA", serial), u"9980012345678901", u"9876543210"},
      {"cut at another character", Encode("1234k678", serial), u"9980012345678901", u"1234"},
      {"cut at a zero byte",
       Encode(std::string("123\0"
                          "56",
                          6),
              serial),
       u"9980012345678901", u"123"},
      {"bytes beyond the mask are zero", Encode("123456", "99"), u"99", u"12"},
      {"empty mask", Encode("123456", ""), u"", u""},
      {"lower-case hex", u"080b", u"99", u"12"},
      {"odd last digit ignored", u"0102030", u"0000", u"123"},
      {"not hex", u"01#203", u"000", u""},
      {"session key mask", Encode("24680135", sessionKey), std::u16string(256, u'C'), u"24680135"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pin = DecodeTransportPin(&c.text, c.mask);
    // Asserted, because the checks after it dereference the optional.
    ASSERT_TRUE(pin.has_value());
    EXPECT_FALSE(pin->overLong);
    EXPECT_EQ(pin->digits.view(), c.pin);
  }
}

// Separates the two outcomes a caller must tell apart: no text at all gives no value, while too
// long a text gives a value with overLong set and no digits.
TEST(TransportPinTest, MissingAndOverLongTexts) {
  EXPECT_FALSE(DecodeTransportPin(nullptr, u"0000").has_value());

  // 128 hex characters are 64 bytes, the longest accepted text. Each 00 byte yields the mask
  // character itself, so the result shows how many bytes were decoded.
  const std::u16string limit(128, u'0');
  auto atLimit = DecodeTransportPin(&limit, std::u16string(256, u'1'));  // 64 bytes of '1'
  ASSERT_TRUE(atLimit);
  EXPECT_FALSE(atLimit->overLong);
  EXPECT_EQ(atLimit->digits.view(), std::u16string(64, u'1'));

  // One byte more, 65 in all, and nothing is kept: the digits are not cut to 64.
  const std::u16string over(130, u'0');
  auto overLong = DecodeTransportPin(&over, std::u16string(256, u'1'));
  ASSERT_TRUE(overLong);
  EXPECT_TRUE(overLong->overLong);
  EXPECT_TRUE(overLong->digits.view().empty());

  // A mask longer than 256 characters is cut, never read past.
  const std::u16string text(128, u'0');
  auto longMask = DecodeTransportPin(&text, std::u16string(100000, u'2'));
  ASSERT_TRUE(longMask);
  EXPECT_EQ(longMask->digits.view(), std::u16string(64, u'2'));
}

}  // namespace
}  // namespace zk::transactions
