#include "command_line.h"

namespace platform::win {

std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows: the backslashes before it are doubled too.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::optional<std::wstring> BuildCommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments) {
  if (program.empty() || program.find(L'"') != std::wstring_view::npos) return std::nullopt;
  std::wstring line = L"\"";
  line.append(program);
  line.push_back(L'"');
  for (const auto& argument : arguments) {
    line.push_back(L' ');
    line += QuoteArgument(argument);
  }
  return line;
}

}  // namespace platform::win
