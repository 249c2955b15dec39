#include "platform/private_profile.h"

#include <windows.h>

#include "wide_text.h"

namespace platform {

bool WritePrivateProfileValue(const std::filesystem::path& file, const std::string& section, const std::string& key,
                              const std::string& value) {
  // The profile functions take no \\?\ paths; the settings file's path is
  // short (the application-data folder, ZYN\info.ini).
  std::wstring path = std::filesystem::absolute(file).native();
  if (path.size() >= MAX_PATH) return false;
  return WritePrivateProfileStringW(win::Widen(section).c_str(), win::Widen(key).c_str(), win::Widen(value).c_str(),
                                    path.c_str()) != 0;
}

}  // namespace platform
