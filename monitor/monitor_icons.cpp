/*
 * Turns a tray state into a picture from the Qt resources built into the program; every icon goes
 * through one loader, which registers those resources once, before the first is opened.
 */
#include "monitor_icons.h"

// Q_INIT_RESOURCE declares a function where it stands, so this must stay outside any namespace.
static void InitIconResources() { Q_INIT_RESOURCE(monitor_icons); }

namespace zk::monitor {
namespace {

QIcon Load(const char* path) {
  static const bool ready = (InitIconResources(), true);
  (void)ready;
  return QIcon(QString::fromLatin1(path));
}

}  // namespace

QIcon StateQIcon(TrayState state) {
  switch (state) {
    case TrayState::Running:
      return Load(":/zk/monitor/running.svg");
    case TrayState::Stopped:
      return Load(":/zk/monitor/stopped.svg");
    case TrayState::NotConfigured:
      return Load(":/zk/monitor/not-configured.svg");
    case TrayState::IdentityRenewed:
      return Load(":/zk/monitor/identity-renewed.svg");
    case TrayState::NoPort:
      return Load(":/zk/monitor/no-port.svg");
  }
  return Load(":/zk/monitor/stopped.svg");
}

QIcon SmallQIcon() { return Load(":/zk/monitor/small.svg"); }

}  // namespace zk::monitor
