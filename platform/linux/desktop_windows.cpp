/*
 * Finds the X11 window that belongs to one of the given processes, using the properties a window
 * manager keeps on the root window. FindTopLevelWindowOf reads the window list and the active
 * window from the root, then compares the _NET_WM_PID of the listed windows with the pids.
 * AskProperty only sends a request and Values waits for its reply, which lets many requests be
 * under way together.
 */
#include "platform/desktop_windows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace platform {
namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct ReplyFree {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, ReplyFree>;

// The 1 asks for an existing atom only: an unknown name gives XCB_ATOM_NONE instead of being
// registered.
xcb_atom_t Atom(xcb_connection_t* c, std::string_view name) {
  auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.data());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_get_property_cookie_t AskProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      uint32_t longs) {
  return xcb_get_property(c, 0, window, property, type, 0, longs);
}

// The 32-bit values of a property reply of the expected type.
std::vector<uint32_t> Values(xcb_connection_t* c, xcb_get_property_cookie_t cookie, xcb_atom_t type) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  // A missing property arrives with type 0 and ends here too, so absent, failed and mistyped
  // values all look like an empty list.
  if (!reply || reply->type != type || reply->format != 32) return {};
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<uint32_t>(data, data + std::max(count, 0));
}

}  // namespace

NativeWindow FindTopLevelWindowOf(const std::vector<int>& pids) {
  if (pids.empty()) return 0;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return 0;
  Connection connection(xcb_connect(display, nullptr));
  xcb_connection_t* c = connection.get();
  // xcb_connect hands back an object even when it fails, so the error state must be asked for.
  if (!c || xcb_connection_has_error(c)) return 0;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  if (!screens.rem) return 0;
  const xcb_window_t root = screens.data->root;

  const xcb_atom_t stacking = Atom(c, "_NET_CLIENT_LIST_STACKING");
  const xcb_atom_t clientList = Atom(c, "_NET_CLIENT_LIST");
  const xcb_atom_t active = Atom(c, "_NET_ACTIVE_WINDOW");
  const xcb_atom_t wmPid = Atom(c, "_NET_WM_PID");
  if (wmPid == XCB_ATOM_NONE) return 0;

  // Bottom to top when the window manager keeps the stacking list.
  constexpr uint32_t kMaxWindows = 4096;
  std::vector<uint32_t> windows =
      Values(c, AskProperty(c, root, stacking, XCB_ATOM_WINDOW, kMaxWindows), XCB_ATOM_WINDOW);
  // _NET_CLIENT_LIST is in mapping order, oldest first, so the last match is then the newest
  // window, not the topmost.
  if (windows.empty())
    windows = Values(c, AskProperty(c, root, clientList, XCB_ATOM_WINDOW, kMaxWindows), XCB_ATOM_WINDOW);
  if (windows.empty()) return 0;
  std::vector<uint32_t> activeWindow = Values(c, AskProperty(c, root, active, XCB_ATOM_WINDOW, 1), XCB_ATOM_WINDOW);

  // Every window's owner in one round trip.
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size());
  // The cookies keep the window order: cookies[i] answers for windows[i] below.
  for (uint32_t w : windows) cookies.push_back(AskProperty(c, w, wmPid, XCB_ATOM_CARDINAL, 1));
  NativeWindow topMost = 0;
  NativeWindow activeOwned = 0;
  for (size_t i = 0; i < windows.size(); ++i) {
    std::vector<uint32_t> pid = Values(c, cookies[i], XCB_ATOM_CARDINAL);
    if (pid.size() != 1 || std::find(pids.begin(), pids.end(), static_cast<int>(pid[0])) == pids.end()) continue;
    // Later entries lie higher, so the last match wins. With windows 10, 20 and 30, of which the
    // pids own 10 and 20, topMost ends as 20; if 10 is active, 10 is returned.
    topMost = windows[i];
    if (activeWindow.size() == 1 && activeWindow[0] == windows[i]) activeOwned = windows[i];
  }
  return activeOwned ? activeOwned : topMost;
}

}  // namespace platform
