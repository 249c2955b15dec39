// Keeps an agent dialog with the browser window that asked for it: the
// dialog becomes a transient of the owner browser's top-level window, so
// the window manager stacks it above that window, places it over it and
// minimises and restores it with it.
//
// X11 only, where the window manager lists the clients and their process
// ids (_NET_CLIENT_LIST, _NET_WM_PID). On Wayland no client can see another
// client's windows; there the dialog relies on the compositor's focus rules
// and Qt's activation handling. Where no owner window is found the dialog
// stays a plain top-most dialog.
#pragma once

#include "base/owner_browser.h"

class QWidget;
class QWindow;

namespace zk::ui {

class OwnerWindowLink {
 public:
  // Before dialog is shown: a window of the owner's browser family (any
  // browser's when the owner's cannot be told, base/browser_family.h).
  OwnerWindowLink(QWidget& dialog, const OwnerBrowser& owner);
  ~OwnerWindowLink();
  OwnerWindowLink(const OwnerWindowLink&) = delete;
  OwnerWindowLink& operator=(const OwnerWindowLink&) = delete;

  bool linked() const { return owner_ != nullptr; }

 private:
  QWidget& dialog_;
  QWindow* owner_ = nullptr;  // the foreign window standing for the browser's
};

}  // namespace zk::ui
