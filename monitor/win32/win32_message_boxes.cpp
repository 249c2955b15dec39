#include "win32_message_boxes.h"

#include <windows.h>

#include "wide.h"

namespace zk::monitor {

void Win32MessageBoxes::ShowMessage(const std::u16string& text) {
  // In front of the customer's windows: the program has none of its own.
  MessageBoxW(nullptr, Wide(text), Wide(kMessageBoxCaption), MB_OK | MB_SETFOREGROUND | MB_TASKMODAL);
}

}  // namespace zk::monitor
