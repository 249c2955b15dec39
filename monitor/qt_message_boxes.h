// Message boxes shown with Qt: the caption of every box, one OK button.
#pragma once

#include "base/message_box.h"

namespace zk::monitor {

class QtMessageBoxes final : public MessageBoxes {
 public:
  void ShowMessage(const std::u16string& text) override;
};

}  // namespace zk::monitor
