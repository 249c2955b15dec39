/*
 * Finds out which display a Qt program can use by connecting to it, since a variable that is set
 * does not prove that a server answers. ChooseDisplay() reads the environment, probes the Wayland
 * and X11 sockets and hands the findings to the overload taking a DisplayEnvironment, which
 * decides from those values alone. DisplayReachable reduces that choice to yes or no with a
 * reason. Probe connections are closed at once, and nothing is kept between calls.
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
  // An abstract name is counted exactly, because a zero counted behind it would become part of the
  // name; a path is counted with its ending zero.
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
  // Splitting at the last colon keeps an IPv6 host whole: "::1:10.0" gives host "::1", and atoi
  // stops at the dot, so the display is 10 and the port 6010.
  size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(display.substr(0, colon));
  std::string rest(display.substr(colon + 1));
  int number = std::atoi(rest.c_str());
  if (host.empty() || host == "unix") {
    std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    return ConnectUnix(path, false) || ConnectUnix(path, true);
  }
  return ConnectTcp(host, 6000 + number);
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool WaylandReachable(const std::string& display) {
  if (display.empty()) return false;
  std::string path = display;
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (path.front() != '/') {
    if (runtime.empty()) return false;
    path = runtime + "/" + path;
  }
  return ConnectUnix(path, false);
}

}  // namespace

DisplayChoice ChooseDisplay(const DisplayEnvironment& env) {
  const bool asksForX11 = env.qtPlatform == "xcb" || env.qtPlatform.rfind("xcb:", 0) == 0;
  // Asking for xcb does not rule out a reachable Wayland display. Any other value, such as
  // "offscreen", skips this and is returned below as Explicit, whatever the probes found.
  if (!env.wayland.empty() && env.waylandReachable && (env.qtPlatform.empty() || asksForX11))
    return {DisplayKind::Wayland, "wayland", ""};
  if (!env.qtPlatform.empty() && !asksForX11) return {DisplayKind::Explicit, "", ""};
  if (!env.x11.empty() && env.x11Reachable) return {DisplayKind::X11, "xcb", ""};
  if (!env.wayland.empty() || !env.x11.empty())
    return {DisplayKind::None, "", "the display of DISPLAY/WAYLAND_DISPLAY does not accept a connection"};
  return {DisplayKind::None, "", "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"};
}

DisplayChoice ChooseDisplay() {
  DisplayEnvironment env;
  env.qtPlatform = Env("QT_QPA_PLATFORM");
  env.wayland = Env("WAYLAND_DISPLAY");
  env.waylandReachable = WaylandReachable(env.wayland);
  env.x11 = Env("DISPLAY");
  env.x11Reachable = !env.x11.empty() && X11Reachable(env.x11);
  return ChooseDisplay(env);
}

// An Explicit choice counts as reachable although no connection stands behind it.
bool DisplayReachable(std::string& why) {
  const DisplayChoice choice = ChooseDisplay();
  why = choice.why;
  return choice.kind != DisplayKind::None;
}

}  // namespace platform
