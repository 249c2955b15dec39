#include "platform/signals.h"

namespace platform {

// Windows raises no signal for a write to a closed socket or pipe: the call
// itself fails (WSAECONNRESET, ERROR_NO_DATA), so there is nothing to change.
void IgnoreBrokenPipe() {}

}  // namespace platform
