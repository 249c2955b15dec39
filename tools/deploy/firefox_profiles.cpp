/*
 * Reads ini text line by line and gathers the profile folders it names. Values are held in one
 * Section until the next header or the end of the text completes it, and then Collect decides
 * whether it yields a path, so Path and IsRelative may come in either order. The disk is not
 * consulted, so a returned folder need not exist.
 */
#include "firefox_profiles.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace deploy {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct Section {
  bool isProfile = false;
  bool relative = false;
  std::string path;
};

void Collect(const Section& section, const std::filesystem::path& iniFolder, std::vector<std::filesystem::path>& out) {
  if (!section.isProfile || section.path.empty()) return;
  std::filesystem::path path(section.path);
  if (section.relative)
    path = iniFolder / path;
  else if (!path.is_absolute())
    return;
  // Normalizing the text turns "a/../b" into "b", so the duplicate check below catches both
  // spellings.
  path = path.lexically_normal();
  if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
}

}  // namespace

std::vector<std::filesystem::path> ProfilesNamedIn(std::string_view iniText, const std::filesystem::path& iniFolder) {
  std::vector<std::filesystem::path> out;
  Section section;
  while (!iniText.empty()) {
    size_t end = iniText.find('\n');
    std::string_view line = Trim(iniText.substr(0, end));
    // A last line without a newline is still read, and then empties the text to end the loop.
    iniText.remove_prefix(end == std::string_view::npos ? iniText.size() : end + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      Collect(section, iniFolder, out);
      section = Section{};
      section.isProfile = line.substr(1).starts_with("Profile");
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (key == "Path")
      section.path = std::string(value);
    else if (key == "IsRelative")
      section.relative = value == "1";
  }
  // No header follows the last section, so it is collected here.
  Collect(section, iniFolder, out);
  return out;
}

}  // namespace deploy
