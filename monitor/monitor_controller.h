// The monitor's behaviour without its widgets: the run state at start-up,
// the Restart and Stop commands, and the agent's own state file, reporting
// through the message boxes and a view that shows the state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent_control.h"
#include "agent_state_file.h"
#include "base/message_box.h"
#include "run_state_file.h"
#include "tray_state.h"

namespace zk::monitor {

class StateView {
 public:
  virtual ~StateView() = default;
  // Takes the icon away and shows it again for the state (icon and tip).
  virtual void ShowState(TrayState state) = 0;
};

inline constexpr std::chrono::milliseconds kPauseAfterStop{300};
inline constexpr std::chrono::milliseconds kPauseBeforeRestartBox{500};
inline constexpr std::chrono::milliseconds kPauseBeforeIconUpdate{20};
inline constexpr std::chrono::milliseconds kPauseBeforeStopBox{50};

class MonitorController {
 public:
  MonitorController(AgentControl& agent, const RunStateFile& file, const AgentStateFile& agentState, SystemPort& system,
                    MessageBoxes& boxes);

  // Brings the recorded state up to date with the process list; returns it.
  int Startup();
  void Restart();
  void Stop();

  // Reads the agent's state file again (a small file: cheap) and, when it
  // changed since it was last read, looks at the process list at once,
  // brings the recorded run state up to date as start-up does and shows the
  // state when that changed. True when the file had changed.
  bool CheckAgentStateFile();

  // The customer has seen the identity renewal shown now: it shows no
  // longer, also after the monitor starts again, until the agent renews the
  // identity again.
  void AcknowledgeRenewal();

  int runState() const { return runState_; }
  TrayState trayState() const { return state_; }
  const AgentStateFile& agentStateFile() const { return agentState_; }
  void SetView(StateView* view) { view_ = view; }

 private:
  void Record(int runState);
  // The tray state for these agents and the state file as last read.
  void Derive(const std::vector<platform::OwnedProcess>& agents);
  void Show();

  AgentControl& agent_;
  const RunStateFile& file_;
  const AgentStateFile& agentState_;
  SystemPort& system_;
  MessageBoxes& boxes_;
  StateView* view_ = nullptr;
  int runState_ = kAgentRunning;
  TrayState state_ = TrayState::Running;
  std::vector<int> agentPids_;
  std::optional<AgentStateFile::Contents> lastRead_;
  std::string renewalSeen_;
};

}  // namespace zk::monitor
