// The monitor's icons (one for each tray state, and the small one), built
// into the program.
#pragma once

#include <QIcon>

#include "tray_state.h"

namespace zk::monitor {

QIcon StateQIcon(TrayState state);
QIcon SmallQIcon();

}  // namespace zk::monitor
