#include "base/owner_browser.h"

#include <algorithm>

#include "base/request_record.h"
#include "base/text.h"

namespace zk {

bool IsOwnersBrowser(const OwnerBrowser& owner, std::string_view userAgent) {
  return !owner.userAgent.empty() && userAgent.size() >= owner.userAgent.size() &&
         StartsWithNoCase(userAgent, owner.userAgent);
}

OwnerBrowser SessionOwner::Get() const {
  std::lock_guard lock(mutex_);
  return owner_;
}

void SessionOwner::Register(std::string_view userAgent, int browserType) {
  std::lock_guard lock(mutex_);
  owner_.userAgent.assign(userAgent.substr(0, std::min(userAgent.size(), kUserAgentCopyBytes)));
  owner_.browserType = browserType;
}

void SessionOwner::Release() {
  std::lock_guard lock(mutex_);
  owner_ = {};
}

bool SessionOwner::ReleaseIf(const OwnerBrowser& gone) {
  std::lock_guard lock(mutex_);
  // Comparing and clearing under one lock keeps a different owner, registered since the caller
  // took its copy, from being released.
  if (owner_.empty() || !(owner_ == gone)) return false;
  owner_ = {};
  return true;
}

}  // namespace zk
