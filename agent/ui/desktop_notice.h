// One desktop notification of the agent (org.freedesktop.Notifications on
// the session bus: GNOME Shell, KDE Plasma, mako, dunst, …), shown, updated
// and withdrawn without waiting for the notification server. Without a
// session bus or a server nothing happens.
#pragma once

#include <QString>
#include <memory>

namespace zk::ui {

class DesktopNotice {
 public:
  DesktopNotice();
  ~DesktopNotice();  // withdraws the notification
  DesktopNotice(const DesktopNotice&) = delete;
  DesktopNotice& operator=(const DesktopNotice&) = delete;

  // Shows the notification, or replaces the one shown. It stays until
  // Close(): the customer must act on it.
  void Show(const QString& summary, const QString& body);
  void Close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zk::ui
