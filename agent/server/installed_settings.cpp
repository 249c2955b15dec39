/*
 * Works out the path of bank.conf from the program's path alone, without checking that the file
 * exists, and on Windows also words a complaint about the folders above it.
 */
#include "server/installed_settings.h"

#ifdef _WIN32
#include "platform/own_folder.h"
#endif

namespace zk {

#ifdef _WIN32

std::optional<std::filesystem::path> InstalledBankSettings(const std::filesystem::path& program) {
  // A bare file name has no folder to look in.
  if (!program.has_parent_path()) return std::nullopt;
  return program.parent_path() / "bank.conf";
}

std::string InstalledSettingsFoldersProblem(const std::filesystem::path& bankSettings) {
  std::string problem = platform::FoldersAboveProblem(bankSettings.parent_path(), std::nullopt);
  if (problem.empty()) return {};
  return "config: " + problem + "; it must be owned by root and writable by nobody else";
}

#else

std::optional<std::filesystem::path> InstalledBankSettings(const std::filesystem::path& program) {
  auto folder = program.parent_path();  // R/usr/lib/zynkolvar
  auto lib = folder.parent_path();
  auto usr = lib.parent_path();
  // All three names must match exactly. /usr/lib/zynkolvar/ZynKolvarAgent passes and, with "/"
  // above usr, gives /etc/zynkolvar/bank.conf.
  if (folder.filename() != "zynkolvar" || lib.filename() != "lib" || usr.filename() != "usr") return std::nullopt;
  return usr.parent_path() / "etc" / "zynkolvar" / "bank.conf";
}

std::string InstalledSettingsFoldersProblem(const std::filesystem::path&) { return {}; }

#endif

}  // namespace zk
