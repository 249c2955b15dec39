// Message boxes shown with MessageBoxW: the system's caption, one OK button.
// The monitor and ZynMonitorRestart show theirs through it.
#pragma once

#include "base/message_box.h"

namespace zk::monitor {

class Win32MessageBoxes final : public MessageBoxes {
 public:
  void ShowMessage(const std::u16string& text) override;
};

}  // namespace zk::monitor
