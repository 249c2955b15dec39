/*
 * Finds or replaces one value by walking the text line by line and noting whether the current line
 * lies in the wanted section. The helpers return views into the caller's text, so nothing is
 * copied until a result is built. Both public functions share the same header and key tests, so
 * what one writes under a plain name the other finds.
 */
#include "profile_text.h"

#include <vector>

#include "base/text.h"

namespace zk::monitor {
namespace {

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// A final newline opens no extra line: "a\n\nb\n" gives "a", "" and "b". A carriage return stays
// in its line and is removed by Trim.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The section a header line opens, or nothing when the line is no header.
std::optional<std::string_view> SectionOf(std::string_view line) {
  // Text after the bracket is ignored, so "[ Tray ] x" opens "Tray".
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

bool IsKeyLine(std::string_view line, std::string_view key, std::string_view* value) {
  // The first equals sign divides the line: "a=b=c" has the key "a" and the value "b=c".
  auto equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  if (!EqualsNoCase(Trim(line.substr(0, equals)), key)) return false;
  if (value) *value = Trim(line.substr(equals + 1));
  return true;
}

}  // namespace

std::optional<std::string> GetProfileValue(std::string_view text, std::string_view section, std::string_view key) {
  bool inSection = false;
  for (auto line : Lines(text)) {
    if (auto name = SectionOf(line)) {
      inSection = EqualsNoCase(*name, section);
      continue;
    }
    std::string_view value;
    if (!inSection || !IsKeyLine(line, key, &value)) continue;
    // The length test keeps a lone quote from counting as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The first match wins, also when the section or the key occurs again later.
    return std::string(value);
  }
  return std::nullopt;
}

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(value);
  auto lines = Lines(text);
  std::string out;
  bool inSection = false, sectionSeen = false, written = false;
  // Where the entry goes when the section has no such key: after its last
  // non-blank line.
  size_t insertAt = std::string::npos;
  for (auto line : lines) {
    if (auto name = SectionOf(line)) {
      inSection = !written && EqualsNoCase(*name, section);
      if (inSection) sectionSeen = true;
    } else if (inSection && !written && IsKeyLine(line, key, nullptr)) {
      out += entry + "\n";
      written = true;
      continue;
    }
    out += std::string(line) + "\n";
    // The header counts as a non-blank line, so an empty section gets its entry directly below it.
    // For "[A]\nx=1\n\n[B]\n", a new key in A goes in at offset 8, before the blank line.
    if (inSection && !written && !Trim(line).empty()) insertAt = out.size();
  }
  if (written) return out;
  if (sectionSeen && insertAt != std::string::npos) return out.insert(insertAt, entry + "\n");
  // One blank line sets the new section apart, unless the text already ends with one.
  if (!out.empty() && !Trim(lines.back()).empty()) out += "\n";
  return out + "[" + std::string(section) + "]\n" + entry + "\n";
}

}  // namespace zk::monitor
