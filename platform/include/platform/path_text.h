// A path as UTF-8 text, for messages and log lines. On Windows a path holds
// UTF-16 inside (its c_str() is a wide string, and string() would convert
// to the ANSI code page, failing on characters outside it).
#pragma once

#include <filesystem>
#include <string>

namespace platform {

inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace platform
