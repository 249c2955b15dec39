#include "dispatch/session_state.h"

#include "base/request_record.h"

namespace zk {

void AgentSession::RegisterOwner(std::string_view userAgent, int browserType) {
  ownerUserAgent.assign(userAgent.substr(0, std::min(userAgent.size(), kUserAgentCopyBytes)));
  ownerBrowserType = browserType;
}

void AgentSession::ReleaseOwner() {
  ownerUserAgent.clear();
  ownerBrowserType = 0;
}

}  // namespace zk
