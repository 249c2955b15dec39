/*
 * Tells whether a graphical display can be reached, by opening a connection to its socket and
 * closing it at once. DisplayReachable accepts a set QT_QPA_PLATFORM without a test, then tries
 * the Wayland socket and last the X11 one, where X11Reachable turns DISPLAY into a Unix path or a
 * TCP port.
 */
#include "platform/display.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {
namespace {

bool ConnectUnix(const std::string& path, bool abstractName) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t offset = abstractName ? 1 : 0;
  if (path.size() + offset >= sizeof(addr.sun_path)) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path + offset, path.data(), path.size());
  // An abstract name starts with a zero byte and is exactly as long as the length says, so no
  // closing zero is counted; a file path counts its own. For /tmp/.X11-unix/X0, 17 characters,
  // both come to 2 + 18 = 20.
  socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstractName ? 0 : 1));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0;
  ::close(fd);
  return ok;
}

bool ConnectTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return ok;
}

// ":N", ":N.S", "unix:N", "host:N", "/path/to/socket" (launchd style).
bool X11Reachable(std::string_view display) {
  if (!display.empty() && display.front() == '/') return ConnectUnix(std::string(display), false);
  size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(display.substr(0, colon));
  std::string rest(display.substr(colon + 1));
  // atoi stops at the dot, which drops the screen: "host:10.0" gives display 10 and TCP port 6010.
  int number = std::atoi(rest.c_str());
  if (host.empty() || host == "unix") {
    std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    return ConnectUnix(path, false) || ConnectUnix(path, true);
  }
  return ConnectTcp(host, 6000 + number);
}

}  // namespace

// why is written only when the result is false.
bool DisplayReachable(std::string& why) {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && *qpa) return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) {
    std::string path = wayland;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // wayland-0 with a runtime folder of /run/user/1000 becomes /run/user/1000/wayland-0; an
    // absolute name is used as it is.
    if (path.front() != '/' && runtime) path = std::string(runtime) + "/" + path;
    if (ConnectUnix(path, false)) return true;
  }
  const char* x11 = std::getenv("DISPLAY");
  if (x11 && *x11 && X11Reachable(x11)) return true;
  why = (x11 && *x11) || (wayland && *wayland) ? "the display of DISPLAY/WAYLAND_DISPLAY does not accept a connection"
                                               : "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return false;
}

}  // namespace platform
