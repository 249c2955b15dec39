#include "server/demo_deployment.h"

#include <cstdio>
#include <system_error>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/spawn.h"

namespace zk {

bool EnsureDemoDeployment(std::filesystem::path& config, std::string& error) {
  auto appData = platform::AppDataFolder();
  if (!appData) {
    error = "no application-data folder for the demo deployment (set HOME or XDG_CONFIG_HOME, or pass --config)";
    return false;
  }
  auto dir = *appData / "ZynKolvar" / "demo";
  config = dir / "agent.conf";
  if (platform::FileSize(config) > 0) return true;
  auto exe = platform::ExecutablePath();
  if (!exe) {
    error = "cannot find the agent's own folder";
    return false;
  }
  auto deploy = exe->parent_path() / "ZynKolvarDeploy";
  // The folder of the deployments holds their keys: the user's own.
  std::error_code ec;
  if (!std::filesystem::exists(dir.parent_path(), ec)) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    std::filesystem::permissions(dir.parent_path(), std::filesystem::perms::owner_all, ec);
  }
  std::fprintf(stderr, "ZynKolvarAgent: creating the demo deployment in %s\n", dir.c_str());
  if (platform::RunAndWait(deploy, {"init", dir.string()}) != 0) {
    error = "could not create the demo deployment with " + deploy.string();
    return false;
  }
  return true;
}

}  // namespace zk
