// With no --config the agent runs on a per-user demo deployment, made on
// first use by ZynKolvarDeploy from the agent's own folder.
#pragma once

#include <filesystem>
#include <string>

namespace zk {

// Sets `config` to the demo agent.conf, creating the deployment when it is
// missing. False with a message when it cannot be had.
bool EnsureDemoDeployment(std::filesystem::path& config, std::string& error);

}  // namespace zk
