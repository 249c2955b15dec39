// The monitor's command line and the folders it works with.
//   ZynKolvarMonitor [--config FILE] [--tray-wait SECONDS]
// --config names the agent's agent.conf: its appdata_dir and install_dir
// settings are used, and the agent is started with the same option.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zk::monitor {

// How long the monitor looks for a tray before it shows its status window.
inline constexpr std::chrono::seconds kDefaultTrayWait{60};

struct MonitorOptions {
  std::optional<std::filesystem::path> appDataFolder;
  std::optional<std::filesystem::path> installFolder;
  std::vector<std::string> agentArguments;
  std::chrono::seconds trayWait = kDefaultTrayWait;
};

// False with a one-line error on a bad command line or an unreadable
// agent.conf. Folders the options leave open come from the platform.
bool ParseMonitorOptions(const std::vector<std::string>& args, MonitorOptions& out, std::string& error);

}  // namespace zk::monitor
