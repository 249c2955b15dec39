// The owner browser's window for the agent's Win32 dialogs. The re-insert
// dialog is owned by it (Windows keeps an owned window above its owner,
// minimises and restores it with it). The system's file dialog disables its
// owner while it runs, which must never happen to the browser's window (a
// dialog ended by the agent's end would leave it disabled): it gets an
// anchor instead, a hidden window of the agent owned by the browser's.
#pragma once

#include "base/owner_browser.h"
#include "platform/desktop_windows.h"

namespace zk::ui::win32 {

// The top-level window of the owner's browser family (every browser's when
// the owner's cannot be told), or 0.
platform::NativeWindow OwnerBrowserWindow(const OwnerBrowser& owner);

class OwnerAnchor {
 public:
  // Over the middle of browser (0: no anchor, window() is 0).
  explicit OwnerAnchor(platform::NativeWindow browser);
  ~OwnerAnchor();
  OwnerAnchor(const OwnerAnchor&) = delete;
  OwnerAnchor& operator=(const OwnerAnchor&) = delete;

  platform::NativeWindow window() const { return window_; }

 private:
  platform::NativeWindow window_ = 0;
};

}  // namespace zk::ui::win32
