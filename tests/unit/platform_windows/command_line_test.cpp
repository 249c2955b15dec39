#include "command_line.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

using platform::win::BuildCommandLine;
using platform::win::QuoteArgument;

struct QuotingCase {
  std::wstring argument;
  std::wstring quoted;
};

// How each argument is written on the command line.
const QuotingCase kQuoting[] = {
    {L"plain", L"plain"},
    {L"", L"\"\""},
    {L"two words", L"\"two words\""},
    {L"tab\there", L"\"tab\there\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"\"", L"\"\\\"\""},
    {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},  // trailing backslash before the closing quote
    {L"C:\\folder\\", L"C:\\folder\\"},                      // no quotes needed: backslashes stay single
    {L"a\\\\b", L"a\\\\b"},
    {L"a\\\"b", L"\"a\\\\\\\"b\""},  // a backslash before a quote: doubled, then the escaped quote
    {L"end\\\\ x\\\\", L"\"end\\\\ x\\\\\\\\\""},
    {L"new\nline", L"\"new\nline\""},
    {L"\u81fa\u5317 \u00e4", L"\"\u81fa\u5317 \u00e4\""},
    {L"%PATH% & | < > ^", L"\"%PATH% & | < > ^\""},  // no shell reads it: nothing else to escape
};

TEST(CommandLineQuoting, WritesEachArgumentByTheParsersRules) {
  for (const auto& c : kQuoting) EXPECT_EQ(QuoteArgument(c.argument), c.quoted) << "argument: " << c.argument.size();
}

// The parser that programs use reads back exactly what was given.
TEST(CommandLineQuoting, CommandLineToArgvReadsTheArgumentsBack) {
  std::vector<std::wstring> arguments;
  for (const auto& c : kQuoting) arguments.push_back(c.argument);
  auto line = BuildCommandLine(L"C:\\Program Files\\ZYN\\prog.exe", arguments);
  ASSERT_TRUE(line);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line->c_str(), &count);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  EXPECT_STREQ(argv[0], L"C:\\Program Files\\ZYN\\prog.exe");
  for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(argv[i + 1], arguments[i]) << "argument " << i;
  LocalFree(argv);
}

TEST(CommandLineQuoting, ProgramNameIsQuotedWholeAndMayNotHoldAQuote) {
  EXPECT_EQ(BuildCommandLine(L"C:\\a b\\p.exe", {}), L"\"C:\\a b\\p.exe\"");
  EXPECT_EQ(BuildCommandLine(L"C:\\dir\\", {L"x"}), L"\"C:\\dir\\\" x");
  EXPECT_FALSE(BuildCommandLine(L"C:\\a\"b.exe", {}));
  EXPECT_FALSE(BuildCommandLine(L"", {}));
}

}  // namespace
