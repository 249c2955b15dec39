// The monitor's behaviour without its widgets: the run state at start-up and
// the Restart and Stop commands, reporting through the message boxes and a
// view that shows the state.
#pragma once

#include <string>

#include "agent_control.h"
#include "base/message_box.h"
#include "run_state_file.h"

namespace zk::monitor {

enum class StateIcon { Running, Stopped };

// What a run state shows.
StateIcon IconFor(int runState);
std::u16string TipFor(int runState);
std::u16string TitleFor(int runState);

class StateView {
 public:
  virtual ~StateView() = default;
  // Takes the icon away and shows it again for the state (icon and tip).
  virtual void ShowRunState(int runState) = 0;
};

inline constexpr std::chrono::milliseconds kPauseAfterStop{300};
inline constexpr std::chrono::milliseconds kPauseBeforeRestartBox{500};
inline constexpr std::chrono::milliseconds kPauseBeforeIconUpdate{20};
inline constexpr std::chrono::milliseconds kPauseBeforeStopBox{50};

class MonitorController {
 public:
  MonitorController(AgentControl& agent, const RunStateFile& file, SystemPort& system, MessageBoxes& boxes);

  // Brings the recorded state up to date with the process list; returns it.
  int Startup();
  void Restart();
  void Stop();

  int runState() const { return runState_; }
  void SetView(StateView* view) { view_ = view; }

 private:
  void Record(int runState);

  AgentControl& agent_;
  const RunStateFile& file_;
  SystemPort& system_;
  MessageBoxes& boxes_;
  StateView* view_ = nullptr;
  int runState_ = kAgentRunning;
};

}  // namespace zk::monitor
