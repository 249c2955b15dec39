// Every message box of the system goes through this one interface, so tests
// can answer them and the desktop build can show them with Qt.
#pragma once

#include <string>

namespace zk {

// Caption of every message box of the system.
inline constexpr char16_t kMessageBoxCaption[] = u"Norvale銀行";

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows a modal box with one OK button and returns when it is dismissed.
  virtual void ShowMessage(const std::u16string& text) = 0;
};

// The process-wide sink; never null (the default writes the text to stderr).
MessageBoxes& CurrentMessageBoxes();
// Installs another sink (a Qt one, or a test double); nullptr restores the default.
void SetMessageBoxes(MessageBoxes* boxes);

}  // namespace zk
