// What the agent last knew of itself, for the tray monitor:
// <appdata>/ZYN/agent-state.ini, written whole (beside, then renamed over)
// and readable by the user only.
//   [Agent]
//   State=running|not-configured|no-port
//   Port=53247            (running only)
//   Pid=1234
//   IdentityRenewed=yes|no
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zk {

enum class AgentRunState { Running, NotConfigured, NoPort };

struct AgentStateRecord {
  AgentRunState state = AgentRunState::Running;
  uint16_t port = 0;
  // The TLS identity's CA changed at this start (made or replaced), so
  // running browsers may need a restart.
  bool identityRenewed = false;
};

inline constexpr char kAgentStateFolder[] = "ZYN";
inline constexpr char kAgentStateFile[] = "agent-state.ini";

// False with a message (and nothing written) when the folder cannot be had,
// is not the user's own or others may change it. A folder of the user's
// that the group may change is tightened (said on stderr) and used.
bool WriteAgentState(const std::filesystem::path& appData, const AgentStateRecord& record, std::string& error);

}  // namespace zk
