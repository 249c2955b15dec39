// Reading and changing one value of an ini-style profile text ("[Section]"
// headers, "key=value" lines), as the desktop's profile functions do:
// section and key names compare without regard to case, values are trimmed
// and lose one pair of surrounding quotes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zk::monitor {

std::optional<std::string> GetProfileValue(std::string_view text, std::string_view section, std::string_view key);

// The text with the key set to value: the key's line replaced where it
// exists, otherwise added at the end of the section (or a new section at
// the end). Every other line is kept as it was.
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);

}  // namespace zk::monitor
