// EnsureGuiApplication where the agent has no dialog views (the Windows
// build): no dialog can be shown; the reason goes to stderr once.
#include <cstdio>
#include <string>

#include "platform/display.h"
#include "ui/gui_application.h"

namespace zk::ui {

bool EnsureGuiApplication() {
  static bool reported = false;
  std::string why;
  if (platform::DisplayReachable(why)) why = "this build has no dialog views";
  if (!reported) std::fprintf(stderr, "ZynKolvarAgent: no dialog can be shown: %s\n", why.c_str());
  reported = true;
  return false;
}

}  // namespace zk::ui
