// The Win32 message box as the customer meets it: the system's caption, the
// text, and one OK button (no Cancel, Yes or No); OK closes it.
#include "win32_message_boxes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace zk::monitor {
namespace {

// Filled by the answering thread and read by the test only after join, so it needs no lock.
struct SeenBox {
  std::wstring caption;
  std::wstring text;
  int buttons = 0;
  bool hasOk = false;
};

// Called for each child window of the box; out carries the SeenBox pointer. Static controls
// without text, such as one holding an icon, are passed over so they cannot overwrite the message.
BOOL CALLBACK LookAtChild(HWND child, LPARAM out) {
  auto* seen = reinterpret_cast<SeenBox*>(out);
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  wchar_t text[256] = {};
  GetWindowTextW(child, text, 256);
  if (std::wstring(className) == L"Button") {
    ++seen->buttons;
    if (GetDlgCtrlID(child) == IDOK) seen->hasOk = true;
  } else if (std::wstring(className) == L"Static" && text[0]) {
    seen->text = text;
  }
  // TRUE continues the enumeration, so every button is counted.
  return TRUE;
}

TEST(Win32MessageBoxes, HaveTheCaptionTheTextAndOneOkButton) {
  const std::u16string message = u"停止Norvale晶片卡元件成功";
  SeenBox seen;
  std::atomic<bool> found{false};
  // ShowMessage blocks its caller, so a second thread must find and answer the box.
  std::thread answer([&] {
    // Up to 200 tries, 50 ms apart: about ten seconds for the box to appear.
    for (int i = 0; i < 200 && !found; ++i) {
      HWND box = FindWindowW(L"#32770", reinterpret_cast<const wchar_t*>(kMessageBoxCaption));
      if (box) {
        wchar_t caption[64] = {};
        GetWindowTextW(box, caption, 64);
        seen.caption = caption;
        EnumChildWindows(box, LookAtChild, reinterpret_cast<LPARAM>(&seen));
        found = true;
        // Has the effect of a click on OK, sent only after the children were examined, since it
        // closes the box.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return;
      }
      Sleep(50);
    }
  });
  Win32MessageBoxes().ShowMessage(message);  // returns once OK is pressed
  answer.join();
  ASSERT_TRUE(found) << "no box with the caption";
  EXPECT_EQ(seen.caption, reinterpret_cast<const wchar_t*>(kMessageBoxCaption));
  EXPECT_EQ(seen.text, reinterpret_cast<const wchar_t*>(message.c_str()));
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_TRUE(seen.hasOk);
}

}  // namespace
}  // namespace zk::monitor
