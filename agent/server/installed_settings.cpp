/*
 * Climbs from the program file through three folder names and builds the settings path from them,
 * without checking that the file exists.
 */
#include "server/installed_settings.h"

namespace zk {

std::optional<std::filesystem::path> InstalledBankSettings(const std::filesystem::path& program) {
  auto folder = program.parent_path();  // R/usr/lib/zynkolvar
  auto lib = folder.parent_path();
  auto usr = lib.parent_path();
  if (folder.filename() != "zynkolvar" || lib.filename() != "lib" || usr.filename() != "usr") return std::nullopt;
  return usr.parent_path() / "etc" / "zynkolvar" / "bank.conf";
}

}  // namespace zk
