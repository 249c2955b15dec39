#include "monitor_controller.h"

#include "monitor_texts.h"

namespace zk::monitor {

StateIcon IconFor(int runState) { return runState == kAgentRunning ? StateIcon::Running : StateIcon::Stopped; }

std::u16string TipFor(int runState) { return runState == kAgentRunning ? kTipRunning : kTitleStopped; }

std::u16string TitleFor(int runState) { return runState == kAgentRunning ? kTitleRunning : kTitleStopped; }

MonitorController::MonitorController(AgentControl& agent, const RunStateFile& file, SystemPort& system,
                                     MessageBoxes& boxes)
    : agent_(agent), file_(file), system_(system), boxes_(boxes) {}

void MonitorController::Record(int runState) {
  file_.Write(runState, system_.NowSeconds());
  runState_ = runState;
}

int MonitorController::Startup() {
  runState_ = kAgentRunning;
  file_.Read(runState_);
  bool running = agent_.IsAgentRunning(kAgentNameAtStartup);
  if (runState_ != kAgentRunning) {
    if (running) Record(kAgentRunning);
  } else if (!running) {
    Record(kAgentStopped);
  }
  return runState_;
}

void MonitorController::Restart() {
  agent_.StopAgent(kAgentNameInCommands);
  system_.Pause(kPauseAfterStop);
  if (agent_.stopFailed() || agent_.StartAgent(kAgentNameInCommands) != kStarted) {
    boxes_.ShowMessage(kRestartFailed);
    return;
  }
  system_.Pause(kPauseBeforeRestartBox);
  boxes_.ShowMessage(kRestartSucceeded);
  Record(kAgentRunning);
  system_.Pause(kPauseBeforeIconUpdate);
  if (view_) view_->ShowRunState(runState_);
}

void MonitorController::Stop() {
  if (agent_.StopAgent(kAgentNameInCommands) != 1) {
    boxes_.ShowMessage(kStopFailed);
    return;
  }
  system_.Pause(kPauseBeforeStopBox);
  boxes_.ShowMessage(kStopSucceeded);
  Record(kAgentStopped);
  if (view_) view_->ShowRunState(runState_);
}

}  // namespace zk::monitor
