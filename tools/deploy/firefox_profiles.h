// The profile folders a Firefox profiles.ini names.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace deploy {

// The Path of every [Profile...] section, resolved as Firefox resolves it:
// relative to the folder of profiles.ini when IsRelative=1, else as written
// (an absolute path; a relative one without IsRelative=1 is skipped).
// Names compare exactly, as Firefox's own ini reader compares them; a
// folder named twice is listed once.
std::vector<std::filesystem::path> ProfilesNamedIn(std::string_view iniText, const std::filesystem::path& iniFolder);

}  // namespace deploy
