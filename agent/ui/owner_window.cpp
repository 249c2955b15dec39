#include "ui/owner_window.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "base/browser_family.h"
#include "platform/desktop_windows.h"

namespace zk::ui {

OwnerWindowLink::OwnerWindowLink(QWidget& dialog, const OwnerBrowser& owner) : dialog_(dialog) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  const platform::NativeWindow found = platform::FindTopLevelWindowOf(OwnerBrowserProcesses(owner));
  if (!found) return;
  owner_ = QWindow::fromWinId(static_cast<WId>(found));
  if (!owner_) return;
  dialog_.winId();  // the dialog's own window, so that it has a handle to link
  if (QWindow* window = dialog_.windowHandle())
    window->setTransientParent(owner_);
  else {
    delete owner_;
    owner_ = nullptr;
  }
}

OwnerWindowLink::~OwnerWindowLink() {
  if (!owner_) return;
  if (QWindow* window = dialog_.windowHandle(); window && window->transientParent() == owner_)
    window->setTransientParent(nullptr);
  delete owner_;  // forgets the browser's window; the window itself is not touched
}

}  // namespace zk::ui
