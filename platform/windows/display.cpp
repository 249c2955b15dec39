#include "platform/display.h"

namespace platform {

// The Windows agent has no dialogs yet: every dialog command answers as the
// Linux agent does without a display.
bool DisplayReachable(std::string& why) {
  why = "the Windows agent shows no dialogs yet";
  return false;
}

}  // namespace platform
