// Command lines for CreateProcessW, built so that the program reads back
// exactly the arguments it was given (CommandLineToArgvW and the C run
// time's parser follow the same rules). No shell ever reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::win {

// One argument (not the program name) quoted for the parser: unchanged
// when it needs no quotes, else in double quotes with each backslash run
// before a quote (or the closing quote) doubled and each quote escaped.
std::wstring QuoteArgument(std::wstring_view argument);

// The program name followed by the quoted arguments. The program name is
// read by other rules (no escapes), so it is quoted whole and may not hold
// a double quote (no Windows file name does): nothing then.
std::optional<std::wstring> BuildCommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments);

}  // namespace platform::win
