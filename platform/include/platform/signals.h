// Process-wide signal dispositions.
#pragma once

namespace platform {

// A write to a socket or pipe whose reader has gone fails with an error
// instead of ending the process. Programs started later get the default back.
void IgnoreBrokenPipe();

}  // namespace platform
