// What ZynTerminateService is asked to end, and whose processes it may end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process_control.h"

namespace zk::tools {

inline constexpr char kAgentProcessName[] = "ZynKolvarAgent";
inline constexpr char kTestAgentProcessName[] = "ZynKolvarTestAgent";

// The program named by the first plain (non-switch) argument: its first
// character '6' names the agent, '7' its test build; anything else, nothing.
// The name is the program's process name (on Windows its file name, with
// ".exe").
std::optional<std::string> TargetOf(const std::vector<std::string>& args);

// Whose processes the tool ends. Run with root rights through pkexec
// (pkexecUid set): the invoking user's and root's. Otherwise: only those of
// the user running it.
std::vector<platform::UserId> OwnersToEnd(platform::UserId realUser, platform::UserId effectiveUser,
                                          const char* pkexecUid);

// Whose processes the tool ends on Windows. Started elevated (the monitor
// asks with the "runas" verb when it may not end an agent itself): the
// user's own and those of the system's accounts (kRootUserId: LocalSystem,
// Administrators). Otherwise: only the user's own.
std::vector<platform::UserId> OwnersToEndElevated(platform::UserId user, bool elevated);

}  // namespace zk::tools
