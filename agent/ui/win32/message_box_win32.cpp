#include "ui/win32/message_box_win32.h"

#include <windows.h>

#include "base/message_box.h"

namespace zk::ui::win32 {
namespace {

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

class Win32MessageBoxes final : public MessageBoxes {
 public:
  void ShowMessage(const std::u16string& text) override {
    // Over the dialog of this thread that is open (the re-insert dialog's
    // time-out); owned by no window otherwise. Kept in front of the browser.
    HWND owner = GetActiveWindow();
    static const std::u16string caption(kMessageBoxCaption);
    MessageBoxW(owner, Wide(text), Wide(caption), MB_OK | MB_SETFOREGROUND | MB_TOPMOST);
  }
};

}  // namespace

void InstallMessageBoxes() {
  static Win32MessageBoxes boxes;
  SetMessageBoxes(&boxes);
}

}  // namespace zk::ui::win32
