// Paths and UTF-8 text. On Windows a path holds UTF-16 inside: its c_str()
// is a wide string, and the narrow forms are not UTF-8 both ways.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// A path as UTF-8 text, for messages, log lines and answers.
inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A path from UTF-8 text (a setting, a name the page or a dialog gave). On
// Windows a path made from a plain std::string reads it in the ANSI code
// page, which garbles every character outside ASCII.
inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace platform
