#include "agent_control.h"

#include <system_error>

#include "platform/files.h"

namespace zk::monitor {
namespace {

// kProgramMissing, kProgramEmpty or kStarted (found and non-empty).
int CheckProgram(const std::optional<std::filesystem::path>& folder, const std::string& name,
                 std::filesystem::path& out) {
  // The folder is dereferenced without a test, so callers must first make sure it is set, as both
  // do here.
  auto file = platform::FindFileNoCase(*folder, name);
  if (!file) return kProgramMissing;
  std::error_code ec;
  auto size = std::filesystem::file_size(*file, ec);
  // A size that cannot be read is reported as an empty program.
  if (ec || size == 0) return kProgramEmpty;
  out = *file;
  return kStarted;
}

}  // namespace

std::vector<platform::UserId> AgentOwnersFor(platform::UserId user) {
  // Root would otherwise be listed twice, once as the user and once as root.
  if (user == platform::kRootUserId) return {user};
  return {user, platform::kRootUserId};
}

AgentControl::AgentControl(SystemPort& system, std::optional<std::filesystem::path> installFolder,
                           std::vector<std::string> agentArguments)
    : system_(system), installFolder_(std::move(installFolder)), agentArguments_(std::move(agentArguments)) {}

bool AgentControl::IsAgentRunning(const std::string& processName) { return !LookForAgents(processName).empty(); }

std::vector<platform::OwnedProcess> AgentControl::LookForAgents(const std::string& processName) {
  system_.Pause(kPauseBeforeLooking);
  return FindAgents(processName);
}

std::vector<platform::OwnedProcess> AgentControl::FindAgents(const std::string& processName) {
  auto list = system_.ListProcesses();
  if (!list) return {};
  return platform::SelectProcesses(*list, processName, AgentOwnersFor(system_.CurrentUser()));
}

int AgentControl::StopAgent(const std::string& processName) {
  stopFailed_ = false;
  auto list = system_.ListProcesses();
  if (!list) return 0;
  for (const auto& agent : platform::SelectProcesses(*list, processName, AgentOwnersFor(system_.CurrentUser()))) {
    switch (system_.EndProcess(agent)) {
      // Nothing was ended here, so continue goes to the next agent and skips the pause below.
      case platform::EndResult::Gone:
        continue;
      case platform::EndResult::Ended:
        break;
      case platform::EndResult::Refused:
      case platform::EndResult::Failed:
        // The first agent that even the tool cannot end abandons the rest of the list.
        if (!RunTerminateTool()) {
          stopFailed_ = true;
          return 0;
        }
        break;
    }
    // Runs once per agent ended, so two agents cost 3000 ms.
    system_.Pause(kPauseAfterEachEnded);
  }
  return 1;
}

bool AgentControl::RunTerminateTool() {
  if (!installFolder_) return false;
  std::filesystem::path tool;
  if (CheckProgram(installFolder_, ProgramFile(kTerminateToolName), tool) != kStarted) return false;
  return system_.RunElevated(tool, {kTerminateAgentArgument}) == 0;
}

int AgentControl::StartAgent(const std::string& programName) {
  if (!installFolder_) return kNoInstallFolder;
  std::filesystem::path program;
  if (int r = CheckProgram(installFolder_, programName, program); r != kStarted) return r;
  return system_.StartDetached(program, agentArguments_) < 0 ? kStartRefused : kStarted;
}

}  // namespace zk::monitor
