// Whether the owner's browser still runs, by process name.
#pragma once

namespace zk {

// Type 0: false. Known types: true when a process of that browser runs
// (after a 100 ms pause). Internet Explorer does not exist here: false.
// Unknown types: true after the pause.
bool IsBrowserRunning(int browserType);

}  // namespace zk
