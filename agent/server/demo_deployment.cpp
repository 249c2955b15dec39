/*
 * Finds the demo agent.conf under the user's application-data folder and runs the deploy program
 * beside the agent only when that file is missing or empty. The path goes out through config, the
 * reason for a failure through error.
 */
#include "server/demo_deployment.h"

#include <chrono>
#include <cstdio>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/path_text.h"
#include "platform/spawn.h"
#include "server/tls_identity.h"

namespace zk {

bool EnsureDemoDeployment(std::filesystem::path& config, std::string& error) {
  auto appData = platform::AppDataFolder();
  if (!appData) {
    error = "no application-data folder for the demo deployment (set HOME or XDG_CONFIG_HOME, or pass --config)";
    return false;
  }
  auto dir = *appData / "ZynKolvar" / "demo";
  config = dir / "agent.conf";
  // Only agent.conf is looked at: a zero-byte one counts as missing, so the kit runs again.
  if (platform::FileSize(config) > 0) return true;
  auto exe = platform::ExecutablePath();
  if (!exe) {
    error = "cannot find the agent's own folder";
    return false;
  }
  auto deploy = exe->parent_path() / (std::string(kDeployProgram) + platform::kProgramSuffix);
  std::fprintf(stderr, "ZynKolvarAgent: creating the demo deployment in %s\n", platform::PathText(dir).c_str());
  // The kit makes the folders (0700) or refuses ones that are not the user's own.
  platform::CapturedRun run = platform::RunCaptured(
      deploy, {"bank-settings", config.string(), "--bank-keys", (dir / "bank").string()}, std::chrono::seconds(60));
  if (run.exitCode != 0) {
    error = "could not create the demo deployment with " + deploy.string();
    // Drops trailing newlines: "failed\n\n" has its last other character at 5, so 6 are kept. With
    // newlines only, npos + 1 wraps to 0 and nothing is added.
    if (!run.err.empty()) error += ": " + run.err.substr(0, run.err.find_last_not_of('\n') + 1);
    return false;
  }
  return true;
}

}  // namespace zk
