#include "monitor_controller.h"

#include "monitor_texts.h"

namespace zk::monitor {

MonitorController::MonitorController(AgentControl& agent, const RunStateFile& file, const AgentStateFile& agentState,
                                     SystemPort& system, MessageBoxes& boxes)
    : agent_(agent), file_(file), agentState_(agentState), system_(system), boxes_(boxes) {}

void MonitorController::Record(int runState) {
  file_.Write(runState, system_.NowSeconds());
  runState_ = runState;
}

void MonitorController::Derive(const std::vector<platform::OwnedProcess>& agents) {
  agentPids_.clear();
  for (const auto& a : agents) agentPids_.push_back(a.pid);
  auto record = RecordOf(lastRead_);
  // With nothing acknowledged yet, renewalSeen_ is empty and no record counts as seen, whatever
  // its key.
  bool seen = !renewalSeen_.empty() && RenewalKey(record) == renewalSeen_;
  state_ = DeriveTrayState({agentPids_, record, seen});
}

void MonitorController::Show() {
  if (view_) view_->ShowState(state_);
}

int MonitorController::Startup() {
  runState_ = kAgentRunning;
  file_.Read(runState_);
  renewalSeen_ = file_.ReadRenewalSeen();
  auto agents = agent_.LookForAgents(ProgramFile(kAgentNameAtStartup));
  bool running = !agents.empty();
  if (runState_ != kAgentRunning) {
    if (running) Record(kAgentRunning);
  } else if (!running) {
    Record(kAgentStopped);
  }
  lastRead_ = agentState_.Load();
  Derive(agents);
  return runState_;
}

void MonitorController::Restart() {
  agent_.StopAgent(ProgramFile(kAgentNameInCommands));
  system_.Pause(kPauseAfterStop);
  if (agent_.stopFailed() || agent_.StartAgent(ProgramFile(kAgentNameInCommands)) != kStarted) {
    boxes_.ShowMessage(kRestartFailed);
    return;
  }
  system_.Pause(kPauseBeforeRestartBox);
  boxes_.ShowMessage(kRestartSucceeded);
  Record(kAgentRunning);
  system_.Pause(kPauseBeforeIconUpdate);
  // The new agent may already have given up (no settings, no port): the
  // icon shows what runs now.
  lastRead_ = agentState_.Load();
  Derive(agent_.FindAgents(ProgramFile(kAgentNameInCommands)));
  Show();
}

void MonitorController::Stop() {
  if (agent_.StopAgent(ProgramFile(kAgentNameInCommands)) != 1) {
    boxes_.ShowMessage(kStopFailed);
    return;
  }
  system_.Pause(kPauseBeforeStopBox);
  boxes_.ShowMessage(kStopSucceeded);
  Record(kAgentStopped);
  lastRead_ = agentState_.Load();
  Derive({});
  Show();
}

bool MonitorController::CheckAgentStateFile() {
  auto contents = agentState_.Load();
  if (contents == lastRead_) return false;
  lastRead_ = std::move(contents);
  TrayState before = state_;
  auto agents = agent_.FindAgents(ProgramFile(kAgentNameAtStartup));
  int actual = agents.empty() ? kAgentStopped : kAgentRunning;
  if ((runState_ == kAgentRunning) != (actual == kAgentRunning)) Record(actual);
  Derive(agents);
  if (state_ != before) Show();
  return true;
}

void MonitorController::AcknowledgeRenewal() {
  if (state_ != TrayState::IdentityRenewed) return;
  renewalSeen_ = RenewalKey(RecordOf(lastRead_));
  file_.WriteRenewalSeen(renewalSeen_);
  auto record = RecordOf(lastRead_);
  // Reuses the pids from the last Derive and passes true directly, since this record's key was
  // just stored as seen.
  state_ = DeriveTrayState({agentPids_, record, true});
  Show();
}

}  // namespace zk::monitor
