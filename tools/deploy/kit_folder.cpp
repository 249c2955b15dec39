#include "kit_folder.h"

#include "platform/folders.h"

namespace deploy {

std::optional<platform::OwnFolder> OpenKitFolder(const std::filesystem::path& dir, platform::FolderSharing sharing,
                                                 std::string& error) {
  if (std::string problem = platform::FoldersAboveProblem(dir, platform::HomeFolder()); !problem.empty()) {
    error = problem + "; use a folder that only you (or root) can change";
    return std::nullopt;
  }
  return platform::OwnFolder::Open(dir, sharing, error);
}

}  // namespace deploy
