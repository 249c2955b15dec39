// ZynKolvarAgent --demo runs on a per-user demo deployment: the demo bank's
// settings in $XDG_CONFIG_HOME/ZynKolvar/demo/agent.conf and the demo bank
// server's keys in .../demo/bank/, made on first use by ZynKolvarDeploy
// bank-settings from the agent's own folder. It is never used unless asked
// for: its origin suffix is a loopback name any local process can serve.
#pragma once

#include <filesystem>
#include <string>

namespace zk {

// Sets `config` to the demo agent.conf, creating the deployment when it is
// missing. False with a message when it cannot be had.
bool EnsureDemoDeployment(std::filesystem::path& config, std::string& error);

}  // namespace zk
