// The wait cursor while the card or the cipher works, over the agent's own
// windows (Windows shows a process's cursor only over its windows).
#pragma once

namespace zk::ui::win32 {

void ShowWaitCursor(bool waiting);

}  // namespace zk::ui::win32
