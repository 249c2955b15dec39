/*
 * Routes the process's message boxes to MessageBoxW, taking as owner the window last set on the
 * calling thread.
 */
#include "ui/win32/message_boxes.h"

#include <string>

#include "base/message_box.h"

namespace zk::ui::win32 {
namespace {

thread_local HWND owner = nullptr;

class Win32MessageBoxes final : public MessageBoxes {
 public:
  void ShowMessage(const std::u16string& text) override {
    // IsWindow drops an owner that is already destroyed; without one the box is topmost and
    // task-modal, so it still blocks the thread's top-level windows.
    HWND parent = owner && IsWindow(owner) ? owner : nullptr;
    UINT style = MB_OK | MB_SETFOREGROUND | (parent ? 0 : MB_TOPMOST | MB_TASKMODAL);
    MessageBoxW(parent, reinterpret_cast<const wchar_t*>(text.c_str()),
                reinterpret_cast<const wchar_t*>(kMessageBoxCaption), style);
  }
};

}  // namespace

void InstallWin32MessageBoxes() {
  static Win32MessageBoxes boxes;
  static const bool installed = (SetMessageBoxes(&boxes), true);
  (void)installed;
}

void SetMessageBoxOwner(HWND window) { owner = window; }
HWND MessageBoxOwner() { return owner; }

}  // namespace zk::ui::win32
