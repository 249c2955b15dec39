// The folders the kit writes into: a deployment, the bank's settings, a
// user's TLS identity.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/own_folder.h"

namespace deploy {

// Opens (or makes) a folder of the kit's: refused when a folder above it
// could be changed by another account (platform::FoldersAboveProblem) or
// when it is not the user's own and as private as `sharing` says.
std::optional<platform::OwnFolder> OpenKitFolder(const std::filesystem::path& dir, platform::FolderSharing sharing,
                                                 std::string& error);

// The lock file in an identity folder, held while the identity is judged
// or written and while its CA is brought into the browsers' stores.
inline constexpr char kIdentityLockFile[] = ".lock";

}  // namespace deploy
