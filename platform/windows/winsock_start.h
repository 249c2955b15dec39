// Windows Sockets 2.2, started once per process before the first socket.
#pragma once

namespace platform::windows {

// True once WSAStartup for version 2.2 has succeeded (it is tried again on
// the next call after a failure). Never cleaned up: the process ends with it.
bool WinsockStarted();

}  // namespace platform::windows
