// Whether a graphical display can be reached before a toolkit tries it
// (Qt aborts the process when its platform plugin cannot connect), and
// which of the session's displays the dialogs use.
#pragma once

#include <string>

namespace platform {

enum class DisplayKind {
  None,      // nothing reachable: no dialog can be shown
  Explicit,  // QT_QPA_PLATFORM names a platform (offscreen, a test's choice)
  Wayland,   // the session's Wayland compositor, as a native Wayland client
  X11,       // an X server (an X11 session)
};

struct DisplayChoice {
  DisplayKind kind = DisplayKind::None;
  std::string qtPlatform;  // the Qt platform to ask for; empty: Qt's own choice (Explicit)
  std::string why;         // for None: the reason, for the diagnostic log
};

// What the environment holds; reachable: whether the socket accepts a
// connection.
struct DisplayEnvironment {
  std::string qtPlatform;  // QT_QPA_PLATFORM
  std::string wayland;     // WAYLAND_DISPLAY
  bool waylandReachable = false;
  std::string x11;  // DISPLAY
  bool x11Reachable = false;
};

// The rule. A reachable Wayland display always wins: under a Wayland
// session the DISPLAY there is XWayland, where any X11 client of the session
// can read the keys typed into an X11 window, so dialogs never go there, not
// even when QT_QPA_PLATFORM asks for xcb. Any other QT_QPA_PLATFORM value is
// honoured as given. X11 only where no Wayland display answers.
DisplayChoice ChooseDisplay(const DisplayEnvironment& env);

// The rule over this process's environment, probing the sockets.
DisplayChoice ChooseDisplay();

// True when ChooseDisplay() finds a display; otherwise false, with the
// reason in why.
bool DisplayReachable(std::string& why);

}  // namespace platform
