#include "monitor_icons.h"

static void InitIconResources() { Q_INIT_RESOURCE(monitor_icons); }

namespace zk::monitor {
namespace {

QIcon Load(const char* path) {
  static const bool ready = (InitIconResources(), true);
  (void)ready;
  return QIcon(QString::fromLatin1(path));
}

}  // namespace

QIcon StateQIcon(StateIcon icon) {
  return Load(icon == StateIcon::Running ? ":/zk/monitor/running.svg" : ":/zk/monitor/stopped.svg");
}

QIcon SmallQIcon() { return Load(":/zk/monitor/small.svg"); }

}  // namespace zk::monitor
