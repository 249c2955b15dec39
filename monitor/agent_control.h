// Finding, ending and starting the agent, as the tray menu's commands do.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "system_port.h"

namespace zk::monitor {

// Process names: the start-up check spells the agent one way, the menu
// commands another; names compare without regard to case. On Windows the
// names are the programs' file names, ".exe" included (ProgramFile).
inline constexpr char kAgentNameAtStartup[] = "ZynKolvarAgent";
inline constexpr char kAgentNameInCommands[] = "ZYNKolvarAgent";
inline constexpr char kTerminateToolName[] = "ZynTerminateService";

// A program's file name, which is also the name its processes are listed
// under: the name and the system's program suffix.
inline std::string ProgramFile(const char* name) { return std::string(name) + platform::kProgramSuffix; }
inline constexpr char kTerminateAgentArgument[] = "6";

// StartAgent results.
inline constexpr int kStarted = 0;
inline constexpr int kNoInstallFolder = 100;
inline constexpr int kProgramMissing = 105;
inline constexpr int kProgramEmpty = 106;
inline constexpr int kStartRefused = 107;

inline constexpr std::chrono::milliseconds kPauseBeforeLooking{1000};
inline constexpr std::chrono::milliseconds kPauseAfterEachEnded{1500};

// Whose agents this user's monitor looks after: its own, and one that runs
// as root (ended through the terminate tool with root rights).
std::vector<platform::UserId> AgentOwnersFor(platform::UserId user);

class AgentControl {
 public:
  // agentArguments are passed to the agent it starts.
  AgentControl(SystemPort& system, std::optional<std::filesystem::path> installFolder,
               std::vector<std::string> agentArguments = {});

  // True when an agent of this user (or root) runs, after a pause of 1000 ms.
  bool IsAgentRunning(const std::string& processName);
  // The agents of this user (or root) that run, after that pause or at once;
  // none when the process list cannot be read.
  std::vector<platform::OwnedProcess> LookForAgents(const std::string& processName);
  std::vector<platform::OwnedProcess> FindAgents(const std::string& processName);

  // Ends every such agent: directly, or through the terminate tool with root
  // rights when this user may not. 1 when the whole list was walked, 0 when
  // it could not be read or the terminate tool could not be run (the
  // stop-failure flag is then set).
  int StopAgent(const std::string& processName);
  bool stopFailed() const { return stopFailed_; }

  // Starts the agent from the install folder: kStarted, kNoInstallFolder,
  // kProgramMissing, kProgramEmpty or kStartRefused.
  int StartAgent(const std::string& programName);

 private:
  // Runs the terminate tool elevated; false when it could not end the agent.
  bool RunTerminateTool();

  SystemPort& system_;
  std::optional<std::filesystem::path> installFolder_;
  std::vector<std::string> agentArguments_;
  bool stopFailed_ = false;
};

}  // namespace zk::monitor
