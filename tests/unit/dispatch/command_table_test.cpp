#include "dispatch/command_table.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "dispatch/command_context.h"
#include "dispatch/origin_check.h"

namespace zk {
namespace {

// Turns a failed lookup, which returns null, into an empty name, so the table below can state "no
// match" as "".
std::string_view MthName(std::string_view a2) {
  const CommandEntry* e = FindCommand(MthCommands(), a2);
  return e ? e->name : "";
}

std::string_view GetName(std::string_view a2) {
  const CommandEntry* e = FindCommand(GetCommands(), a2);
  return e ? e->name : "";
}

// The rows come in pairs that mark the edge of a rule. GetRespLengt, one character short, still
// matches and GetRespLeng does not; ListEF1001Accounts ignores case and ListEF1002Accounts does
// not. VerifyPINSnd must not be taken for VerifyPIN, although it begins with it.
TEST(CommandTable, MatchingRules) {
  struct Case {
    std::string_view a2, mth;
  } mth[] = {
      {"verifypinsnd", "VerifyPINSnd"},
      {"VerifyPIN", "VerifyPIN"},
      {"ChangePINSndX", "ChangePINSnd"},
      {"ListReadersOnly", "ListReaders"},
      {"ReConnectCard", "ReConnectCard"},
      {"reconnectcard", ""},
      {"ListEF1002Accounts", "ListEF1002Accounts"},
      {"listef1002accounts", ""},
      {"listef1001accounts", "ListEF1001Accounts"},
      {"GetRespLengthZZ", "GetRespLength"},
      {"GetRespLengt", "GetRespLength"},
      {"GetRespLeng", ""},
      {"Verify", ""},
      {"", ""},
  };
  for (const auto& c : mth) EXPECT_EQ(MthName(c.a2), c.mth) << c.a2;
  struct Case2 {
    std::string_view a2, get;
  } get[] = {
      {"GetRespTAC", "GetRespTAC"},    {"GetRespTACX", "GetRespTAC"},
      {"getresptac", "GetRespTAC"},    {"GetRespTA", ""},
      {"GetAPIVers", "GetAPIVersion"}, {"GetEF1001Accoun", "GetEF1001Account"},
      {"GetRespDataX", "GetRespData"}, {"GetEncFileNam", "GetEncFileName"},
      {"atmecho", "AtmEcho"},
  };
  for (const auto& c : get) EXPECT_EQ(GetName(c.a2), c.get) << c.a2;
}

// Every flag an entry checks is one of the arguments it decodes.
TEST(CommandTable, FlagsAreDecodedArguments) {
  for (auto table : {MthCommands(), GetCommands()})
    for (const auto& entry : table)
      for (int flag : entry.pre.flags)
        if (flag != 0) {
          // Zero marks an unused slot. Positions a0 to a2 hold page, mode and command, so flags
          // start at 3; with needs = 6 they may be 3, 4 or 5.
          EXPECT_GE(flag, 3) << entry.name;
          EXPECT_LT(flag, entry.pre.needs) << entry.name;
        }
}

TEST(Conversions, WideToIntAndEncodeUtf8) {
  std::u16string s1 = u"  -42x", s2 = u"abc", s3 = u"+7", s4 = u"99999999999";
  // Leading blanks are skipped and reading stops at the first non-digit. No digits or a null
  // pointer give 0, and a value too large is held at INT32_MAX.
  EXPECT_EQ(WideToInt(&s1), -42);
  EXPECT_EQ(WideToInt(&s2), 0);
  EXPECT_EQ(WideToInt(&s3), 7);
  EXPECT_EQ(WideToInt(nullptr), 0);
  EXPECT_EQ(WideToInt(&s4), INT32_MAX);
  EXPECT_EQ(EncodeUtf8(u"a\u00E9\u4E2D", 100), "a\xC3\xA9\xE4\xB8\xAD");
  // The second character needs the three bytes E4 B8 AD, but only one fits after the a. The result
  // may thus end inside a character.
  EXPECT_EQ(EncodeUtf8(u"a\u4E2D", 2), "a\xE4");  // cut at the capacity, like a copy
  // Half a surrogate pair is not rejected; it is encoded by itself as three bytes.
  EXPECT_EQ(EncodeUtf8(std::u16string(1, char16_t(0xD83D)), 10), "\xED\xA0\xBD");
}

// The JSON answers' values (a transaction remark of 127 bytes at most, a
// file name of 511) end between characters and are valid UTF-8, however the
// limit falls.
TEST(Conversions, JsonValuesAreCutBetweenCharacters) {
  const std::u16string a125(125, u'A'), a126(126, u'A');
  const std::string A125(125, 'A'), A126(126, 'A');
  const std::u16string pair = u"\U0001F600";  // a surrogate pair: one character of four bytes
  struct Case {
    std::u16string text;
    size_t limit;
    std::string utf8;
  } cases[] = {
      {a125 + u"\u4E2D", 127, A125},               // three bytes across the limit: left out whole
      {a126 + u"\u00E9", 127, A126},               // two bytes across it
      {a125 + u"\u00E9", 127, A125 + "\xC3\xA9"},  // ends exactly at it
      {a125 + pair, 127, A125},                    // four bytes across it
      {u"a" + pair + u"b", 127, "a\U0001F600b"},   // whole: one character, not two halves
      {u"a" + std::u16string(1, char16_t(0xD83D)) + u"b", 127, "a\uFFFDb"},  // a lone half
      {u"\u4E2D\u6587", 2, ""},
      {u"\u4E2D\u6587", 3, "\xE4\xB8\xAD"},
      {u"", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string got = Utf8Within(c.text, c.limit);
    EXPECT_EQ(got, c.utf8) << c.limit;
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(got)), got);  // decodes without a replacement
  }
}

TEST(OriginCheck, PageAddressAndOriginHeader) {
  const std::string suffix = ".zyn-demo.localhost";
  EXPECT_EQ(CheckOrigin("https://www.zyn-demo.localhost/p", suffix), 0);
  EXPECT_EQ(CheckOrigin("HTTP://a.ZYN-DEMO.LOCALHOST", suffix), 0);
  EXPECT_EQ(CheckOrigin("https://.zyn-demo.localhost", suffix), 4355);  // prefix + 19 >= length
  EXPECT_EQ(CheckOrigin("https://x", suffix), 4355);
  EXPECT_EQ(CheckOrigin("", suffix), 4355);
  // A port is accepted if digits follow the colon. A bare colon, a path, a host without a label
  // before the suffix, the text "null" and a missing header are all refused.
  EXPECT_TRUE(OriginHeaderAllowed("https://www.zyn-demo.localhost:443", suffix));
  EXPECT_FALSE(OriginHeaderAllowed("https://www.zyn-demo.localhost:", suffix));
  EXPECT_FALSE(OriginHeaderAllowed("https://www.zyn-demo.localhost/path", suffix));
  EXPECT_FALSE(OriginHeaderAllowed("https://zyn-demo.localhost", suffix));
  EXPECT_FALSE(OriginHeaderAllowed("null", suffix));
  EXPECT_FALSE(OriginHeaderAllowed(std::nullopt, suffix));
}

}  // namespace
}  // namespace zk
