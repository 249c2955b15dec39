#include "terminate_request.h"

#include <charconv>
#include <cstring>

#include "platform/spawn.h"

namespace zk::tools {

std::optional<std::string> TargetOf(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) continue;
    if (arg.empty()) return std::nullopt;
    if (arg[0] == '6') return std::string(kAgentProcessName) + platform::kProgramSuffix;
    if (arg[0] == '7') return std::string(kTestAgentProcessName) + platform::kProgramSuffix;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<platform::UserId> OwnersToEnd(platform::UserId realUser, platform::UserId effectiveUser,
                                          const char* pkexecUid) {
  if (effectiveUser == platform::kRootUserId && pkexecUid && *pkexecUid) {
    platform::UserId invoking = 0;
    const char* end = pkexecUid + std::strlen(pkexecUid);
    auto [p, ec] = std::from_chars(pkexecUid, end, invoking);
    // The whole text must be a number in range: "1000x" stops before end and falls through to the
    // real user.
    if (ec == std::errc() && p == end) {
      // Avoids listing root twice.
      if (invoking == platform::kRootUserId) return {platform::kRootUserId};
      return {invoking, platform::kRootUserId};
    }
  }
  return {realUser};
}

std::vector<platform::UserId> OwnersToEndElevated(platform::UserId user, bool elevated) {
  if (elevated && user != platform::kRootUserId) return {user, platform::kRootUserId};
  return {user};
}

}  // namespace zk::tools
