// The three folders the system uses. Settings may override each of them;
// otherwise the XDG locations (documents, config) and the folder of the
// running executable (install) are used. (Windows: the known folders
// Documents and RoamingAppData, and ZYN\Kolvar under Program Files.)
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

struct FolderOverrides {
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> appData;
  std::optional<std::filesystem::path> install;
};

void SetFolderOverrides(const FolderOverrides& overrides);

// The user's documents folder (log switch and log files), or nothing.
std::optional<std::filesystem::path> DocumentsFolder();
// The user's application-data folder (XDG config home).
std::optional<std::filesystem::path> AppDataFolder();
// The folder the programs are installed in.
std::optional<std::filesystem::path> InstallFolder();

// The user's home folder ($HOME, else the account's).
std::optional<std::filesystem::path> HomeFolder();

// The running program's own executable file.
std::optional<std::filesystem::path> ExecutablePath();

}  // namespace platform
