// Where an installed agent finds the bank's settings, from its own program
// file, so a copy installed or unpacked anywhere works as it is there:
//   Linux:   R/usr/lib/zynkolvar/ZynKolvarAgent  ->  R/etc/zynkolvar/bank.conf
//            (a program anywhere else, such as a build tree, has none)
//   Windows: <install folder>\ZynKolvarAgent.exe ->  <install folder>\bank.conf
//            (the installer puts both in Program Files\ZYN\Kolvar)
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zk {

std::optional<std::filesystem::path> InstalledBankSettings(const std::filesystem::path& program);

// Why an account other than the system's own (root; on Windows SYSTEM,
// Administrators or TrustedInstaller) or the running user could put other
// settings in place of the bank's file by changing a folder above its
// folder, or an empty text. On Windows an install folder may be chosen
// anywhere, so every folder above it counts; on Linux the rule for the file
// and its own folder (LoadAgentSettings) is the whole rule.
std::string InstalledSettingsFoldersProblem(const std::filesystem::path& bankSettings);

}  // namespace zk
