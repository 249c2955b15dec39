// What the agent last said about itself, in "ZYN/agent-state.ini" under the
// application-data folder (beside the monitor's info.ini). The agent writes
// it at each start; the monitor only reads it:
//   [Agent]
//   State=running|not-configured|no-port
//   Port=53247
//   Pid=1234
//   IdentityRenewed=yes|no
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zk::monitor {

inline constexpr char kAgentStateFileName[] = "agent-state.ini";
inline constexpr char kAgentStateSection[] = "Agent";
// More than this is no state file of the agent's; it is not read.
inline constexpr size_t kMaxAgentStateFileSize = 4096;

enum class RecordedState {
  Other,          // missing or a value the monitor does not know
  Running,        // listening on its port
  NotConfigured,  // no bank settings
  NoPort,         // every one of its ports was held
};

struct AgentStateRecord {
  RecordedState state = RecordedState::Other;
  std::optional<int> pid;
  std::optional<int> port;
  bool identityRenewed = false;
  // Tells one writing of the file from another (its modification time).
  std::string writtenAt;
};

// The record a file's text holds (keys and values without regard to case;
// a malformed number counts as absent).
AgentStateRecord ParseAgentState(std::string_view text);

class AgentStateFile {
 public:
  explicit AgentStateFile(std::optional<std::filesystem::path> appDataFolder);

  // The file's text and modification time, or nothing when it is missing,
  // unreadable, not a regular file or too large. Cheap: the file is small.
  struct Contents {
    std::string text;
    std::string writtenAt;
    bool operator==(const Contents&) const = default;
  };
  std::optional<Contents> Load() const;

  std::optional<std::filesystem::path> path() const;

 private:
  std::optional<std::filesystem::path> appData_;
};

// The record of loaded contents.
std::optional<AgentStateRecord> RecordOf(const std::optional<AgentStateFile::Contents>& contents);

}  // namespace zk::monitor
