// PIN block packing and the PIN-pad reader table.
#include <gtest/gtest.h>

#include "card/fisc_commands.h"
#include "card/pin_block.h"
#include "scripted_pcsc.h"

namespace zk::card {
namespace {

// Each PIN character fills one half byte and F fills the rest, so "123456" becomes 12 34 56
// followed by five FF bytes. Text over 16 characters or with a character such as '!' is refused
// and leaves a block of FF.
TEST(PinBlock, Packing) {
  struct Case {
    const char* pin;
    bool ok;
    const char* block;
  };
  const Case cases[] = {
      {"123456", true, "123456FFFFFFFFFF"},
      {"1234567", true, "1234567FFFFFFFFF"},
      {"123456789012", true, "123456789012FFFF"},
      {"FFFFFFFFFFFFFFFF", true, "FFFFFFFFFFFFFFFF"},
      {"", true, "FFFFFFFFFFFFFFFF"},
      {"12345!", false, "FFFFFFFFFFFFFFFF"},
      {"12345678901234567", false, "FFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    // Value-initialised, so the FF bytes expected after a refusal must come from BuildPinBlock.
    PinBlock block{};
    EXPECT_EQ(BuildPinBlock(c.pin, block), c.ok);
    EXPECT_EQ(testing::ToHex(std::vector<uint8_t>(block.begin(), block.end())), c.block);
  }
}

// The escape takes exactly four hex digits, so 3456 are ordinary characters. The one wide unit
// becomes one '?', which makes AllDigits fail.
TEST(PinBlock, NarrowingKeepsTheWholeTextAndMarksWideUnits) {
  EXPECT_EQ(NarrowText(u"12345678901234567890123"), "12345678901234567890123");
  EXPECT_EQ(NarrowText(u"12\u4E003456"), "12?3456");
  EXPECT_FALSE(AllDigits(NarrowText(u"12\u4E003456")));
}

TEST(ClassifyReader, ByNamePrefix) {
  struct Case {
    const char* name;
    int pinClass;
  };
  const Case cases[] = {
      {"Todos eCode Connectable II 00 00", 1},
      {"Todos eCode Connectable 00 00", 3},
      {"ACS ACR83U 00 00", 2},
      {"ACS APG8201 00 00", 1},
      {"CASTLES EZpad 00 00", 2},
      {"ACS ACR39U ICC Reader 00 00", 0},
      {"Generic Smart Card Reader 00 00", 0},
      {"acs acr83u 00 00", 0},
      {"", 0x1003},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyReader(std::string_view(c.name)), c.pinClass) << c.name;
  // The cast selects the pointer overload; null gives the same class as an empty name.
  EXPECT_EQ(ClassifyReader(static_cast<const std::string*>(nullptr)), 0x1003);
}

}  // namespace
}  // namespace zk::card
