// Whether a graphical display can be reached before a toolkit tries it
// (Qt aborts the process when its platform plugin cannot connect).
#pragma once

#include <string>

namespace platform {

// True when QT_QPA_PLATFORM names a platform explicitly, or a Wayland or
// X11 display of the environment accepts a connection. Otherwise false,
// with the reason in why.
bool DisplayReachable(std::string& why);

}  // namespace platform
