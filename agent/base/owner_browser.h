// The browser that owns the card session (the agent session record's
// User-Agent copy and browser type). The request thread registers and
// releases it; the browser watchers read it afresh at every check from their
// own threads, so every access goes through one lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace zk {

struct OwnerBrowser {
  std::string userAgent;  // at most 255 bytes; empty when nobody owns the card
  int browserType = 0;    // 0 when nobody owns it
  bool empty() const { return userAgent.empty() && browserType == 0; }
  bool operator==(const OwnerBrowser&) const = default;
};

// Whether a request with this User-Agent comes from the owner's browser: its
// User-Agent begins with the owner's copy (compared without regard to case).
bool IsOwnersBrowser(const OwnerBrowser& owner, std::string_view userAgent);

class SessionOwner {
 public:
  // A copy of the owner as it is now.
  OwnerBrowser Get() const;
  // Keeps the first 255 bytes of the User-Agent and the type.
  void Register(std::string_view userAgent, int browserType);
  void Release();
  // Releases the owner only when it is still the one given (a watcher found
  // that one gone); true when it did.
  bool ReleaseIf(const OwnerBrowser& gone);

 private:
  mutable std::mutex mutex_;
  OwnerBrowser owner_;
};

}  // namespace zk
