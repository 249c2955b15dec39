// The browser watchers as the commands use them: arming them before a
// dialog, file or transaction command (prepareDialogHosting), and applying
// on the request thread what a watcher found (owner gone, PC/SC context
// released).
#pragma once

#include <string_view>

#include "dispatch/agent_services.h"
#include "dispatch/session_state.h"
#include "ui/dialog_hosting.h"

namespace zk {

// The process's two watchers over the card layer.
ui::HostingHooks MakeHostingHooks(card::CardAccess& card);

// PrepareDialogHosting for a command of the kind: the session watch
// restarts, and the caller becomes the owner when there is none or when the
// owner's browser no longer runs (by the watchers' own test).
void PrepareDialogHostingFor(ui::DialogHosting& hosting, DialogHosting kind, AgentSession& session,
                             std::string_view userAgent, int browserType);

// Forgets the owner a watcher found gone (only when it still owns the
// session) and the reader names when the context was released.
void ApplyWatcherFindings(ui::DialogHosting& hosting, AgentSession& session);

}  // namespace zk
