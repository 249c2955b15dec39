// Only pages under the bank's web domain may use the agent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zk {

// a0: "http://" or "https://" followed by text that contains the suffix at
// or after the host start. 0 or 4355.
int CheckOrigin(std::string_view url, std::string_view allowedSuffix);

// The Origin header: scheme, host ending with the suffix, optional ":port".
bool OriginHeaderAllowed(const std::optional<std::string>& origin, std::string_view allowedSuffix);

// Both checks together: 0 or 4355.
int RunOriginCheck(const std::optional<std::string>& originHeader, const std::optional<std::string>& a0,
                   std::string_view allowedSuffix);

}  // namespace zk
