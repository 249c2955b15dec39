/*
 * Passes the session's owner registration and release on to its SessionOwner.
 */
#include "dispatch/session_state.h"

namespace zk {

void AgentSession::RegisterOwner(std::string_view userAgent, int browserType) {
  owner.Register(userAgent, browserType);
}

void AgentSession::ReleaseOwner() { owner.Release(); }

}  // namespace zk
