/*
 * Works out the documents, application data, home and install folders and the path of the running
 * executable. For documents, application data and install, a value from SetFolderOverrides comes
 * first; otherwise the XDG settings, the home folder or the executable's own place decide.
 * Overrides are copied under the mutex, and the disk is consulted after it is released.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex overridesMutex;
FolderOverrides overrides;

std::optional<std::filesystem::path> Home() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> ConfigHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::filesystem::path(xdg);
  auto home = Home();
  if (!home) return std::nullopt;
  return *home / ".config";
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<std::filesystem::path> XdgDocuments() {
  auto config = ConfigHome();
  auto home = Home();
  if (!config || !home) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    // The key must start the line, so a line commented out with # is passed over. The first match
    // decides.
    if (line.rfind(key, 0) != 0) continue;
    auto end = line.find('"', key.size());
    if (end == std::string::npos) return std::nullopt;
    std::string value = line.substr(key.size(), end - key.size());
    // With a home of /home/user, $HOME/Documents becomes /home/user/Documents: substr(5) drops
    // $HOME and keeps the slash.
    if (value.rfind("$HOME", 0) == 0) value = home->string() + value.substr(5);
    if (value.empty() || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
  }
  // Reached when the file is missing or has no such line; a malformed or relative value has
  // already returned no folder.
  return *home / "Documents";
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
  if (!chosen) chosen = XdgDocuments();
  // An override that is not an existing folder gives no result; it does not fall back to the XDG
  // folder.
  if (!chosen || !IsDirectory(*chosen)) return std::nullopt;
  return chosen;
}

std::optional<std::filesystem::path> AppDataFolder() {
  std::optional<std::filesystem::path> chosen;
  {
    std::lock_guard lock(overridesMutex);
    chosen = overrides.appData;
  }
  // Unlike the documents folder, this one is returned without a check that it exists.
  if (!chosen) chosen = ConfigHome();
  return chosen;
}

std::optional<std::filesystem::path> HomeFolder() { return Home(); }

std::optional<std::filesystem::path> ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  // readlink adds no closing zero, so the length comes from n.
  return std::filesystem::path(std::string(buffer, static_cast<size_t>(n)));
}

std::optional<std::filesystem::path> InstallFolder() {
  {
    std::lock_guard lock(overridesMutex);
    if (overrides.install) return overrides.install;
  }
  auto exe = ExecutablePath();
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

}  // namespace platform
