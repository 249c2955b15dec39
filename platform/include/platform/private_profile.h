// Windows profile files (ini files written by the system's profile
// functions, WritePrivateProfileStringW). Windows only: on other systems
// callers rewrite the text themselves.
#pragma once

#ifdef _WIN32

#include <filesystem>
#include <string>

namespace platform {

// Sets key in section of the profile file (created when missing) to value.
// Names and value are UTF-8. True when the system wrote it.
bool WritePrivateProfileValue(const std::filesystem::path& file, const std::string& section, const std::string& key,
                              const std::string& value);

}  // namespace platform

#endif
