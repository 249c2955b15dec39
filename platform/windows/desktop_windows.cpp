#include "platform/desktop_windows.h"

namespace platform {

// No dialogs on Windows yet, so no owner window is looked for.
NativeWindow FindTopLevelWindowOf(const std::vector<int>&) { return 0; }

}  // namespace platform
