#include "server/agent_state_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/own_folder.h"
#include "platform/processes.h"

namespace zk {
namespace {

const char* StateName(AgentRunState state) {
  switch (state) {
    case AgentRunState::Running:
      return "running";
    case AgentRunState::NotConfigured:
      return "not-configured";
    case AgentRunState::NoPort:
      return "no-port";
  }
  // Reached only by a value outside the enumerators, which an enum class can still hold after a
  // cast.
  return "running";
}

}  // namespace

bool WriteAgentState(const std::filesystem::path& appData, const AgentStateRecord& record, std::string& error) {
  // The monitor's folder (it keeps info.ini there too): others may read it,
  // never change it. Made under a umask of 002 it is open to the user's
  // group: taken back, and said.
  std::string notice;
  auto folder =
      platform::OwnFolder::OpenTightened(appData / kAgentStateFolder, platform::FolderSharing::ReadOnly, notice, error);
  if (!notice.empty()) std::fprintf(stderr, "ZynKolvarAgent: %s\n", notice.c_str());
  if (!folder) return false;
  std::string text = "[Agent]\nState=" + std::string(StateName(record.state)) + "\n";
  if (record.state == AgentRunState::Running) text += "Port=" + std::to_string(record.port) + "\n";
  text += "Pid=" + std::to_string(platform::CurrentProcessId()) + "\n";
  text += std::string("IdentityRenewed=") + (record.identityRenewed ? "yes" : "no") + "\n";
  if (int e = folder->WriteFile(kAgentStateFile, text, 0600); e != 0) {
    error = "cannot write " + (folder->Path() / kAgentStateFile).string() + ": " + std::strerror(e);
    return false;
  }
  return true;
}

}  // namespace zk
