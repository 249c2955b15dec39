// The monitor's icons (running, stopped, small), built into the program.
#pragma once

#include <QIcon>

#include "monitor_controller.h"

namespace zk::monitor {

QIcon StateQIcon(StateIcon icon);
QIcon SmallQIcon();

}  // namespace zk::monitor
