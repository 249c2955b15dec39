#include "platform/folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex overridesMutex;
FolderOverrides overrides;

// The known folder's current location (redirections followed), or nothing.
std::optional<std::filesystem::path> KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path && *path)
    out = std::filesystem::path(path);
  CoTaskMemFree(path);
  return out;
}

bool IsDirectory(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

void SetFolderOverrides(const FolderOverrides& value) {
  std::lock_guard lock(overridesMutex);
  overrides = value;
}

std::optional<std::filesystem::path> DocumentsFolder() {
  std::optional<std::filesystem::path> chosen;
  {
    std::lock_guard lock(overridesMutex);
    chosen = overrides.documents;
  }
  if (!chosen) chosen = KnownFolder(FOLDERID_Documents);
  if (!chosen || !IsDirectory(*chosen)) return std::nullopt;
  return chosen;
}

std::optional<std::filesystem::path> AppDataFolder() {
  {
    std::lock_guard lock(overridesMutex);
    if (overrides.appData) return overrides.appData;
  }
  return KnownFolder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> HomeFolder() { return KnownFolder(FOLDERID_Profile); }

std::optional<std::filesystem::path> ExecutablePath() {
  // Paths past MAX_PATH come back whole once the buffer is large enough.
  std::wstring buffer(MAX_PATH, L'\0');
  constexpr size_t kLongest = 32768;
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= kLongest) return std::nullopt;
    buffer.resize(std::min<size_t>(buffer.size() * 4, kLongest));
  }
}

std::optional<std::filesystem::path> InstallFolder() {
  {
    std::lock_guard lock(overridesMutex);
    if (overrides.install) return overrides.install;
  }
  // The programs live in ZYN\Kolvar under Program Files.
  auto programFiles = KnownFolder(FOLDERID_ProgramFiles);
  if (!programFiles) return std::nullopt;
  return *programFiles / "ZYN" / "Kolvar";
}

}  // namespace platform
