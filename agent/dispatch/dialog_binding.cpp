#include "dispatch/dialog_binding.h"

#include "base/browser_family.h"
#include "card/card_access.h"
#include "card/pcsc_layer.h"

namespace zk {

// The second and third hooks keep a reference to card, so it must outlive them.
ui::HostingHooks MakeHostingHooks(card::CardAccess& card) {
  return {[](const OwnerBrowser& owner) { return OwnerBrowserPresent(owner); },
          [&card] { card.layer().Pcsc_Disconnect(nullptr); }, [&card] { card.layer().Pcsc_ReleaseContext(); }};
}

void ApplyWatcherFindings(ui::DialogHosting& hosting, AgentSession& session) {
  if (auto gone = hosting.TakeGoneOwner()) session.owner.ReleaseIf(*gone);
  if (hosting.TakeContextReleased()) {
    for (auto& name : session.readerNames) name.clear();
    session.readerCount = 0;
  }
}

void PrepareDialogHostingFor(ui::DialogHosting& hosting, DialogHosting kind, AgentSession& session,
                             std::string_view userAgent, int browserType) {
  ApplyWatcherFindings(hosting, session);
  // The caller becomes the owner when there is none, or when the owner's
  // browser has ended and the session watch (every 2 s) has not noticed yet:
  // the dialog about to open is the caller's, and a dialog watch on the
  // ended owner would end it at its first check. Only this thread registers
  // an owner, so the test and the registration need no common lock.
  const OwnerBrowser owner = session.owner.Get();
  if (owner.empty() || (!IsOwnersBrowser(owner, userAgent) && !hosting.OwnerPresent(owner)))
    session.RegisterOwner(userAgent, browserType);
  hosting.PrepareDialogHosting(static_cast<int>(kind), session.owner);
}

}  // namespace zk
