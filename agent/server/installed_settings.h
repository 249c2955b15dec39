// Where an installed agent finds the bank's settings: beside the system it
// is installed in, found from its own program file, so a package unpacked
// into a folder R works as it is there:
//   R/usr/lib/zynkolvar/ZynKolvarAgent  ->  R/etc/zynkolvar/bank.conf
// A program anywhere else (a build tree) has no bank settings.
#pragma once

#include <filesystem>
#include <optional>

namespace zk {

std::optional<std::filesystem::path> InstalledBankSettings(const std::filesystem::path& program);

}  // namespace zk
