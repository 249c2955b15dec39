// The Win32 card re-insert dialog under Wine (the null display driver): the
// OK rule as the reader's polling drives it, the watcher's end whenever it
// comes, and the countdown's message box.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/pcsc_api.h"
#include "ui/win32/reinsert_window.h"
#include "ui_test_support.h"

namespace zk::ui::win32 {
namespace {

using namespace std::chrono_literals;

// This process's re-insert dialog: ctest runs the test programs side by side
// in one Wine session, where FindWindowW could name another program's.
HWND Dialog() {
  struct Search {
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        wchar_t name[64]{};
        GetClassNameW(window, name, 64);
        if (pid != GetCurrentProcessId() || std::wstring_view(name) != L"ZynKolvarReinsertDialog") return TRUE;
        reinterpret_cast<Search*>(param)->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// What the reader answers at each poll (the last answer repeats), and what
// the customer does at given polls: Enter, as the dialog's own thread
// receives it.
struct Script {
  std::vector<int32_t> answers;
  std::vector<int> enterAt;
  int polls = 0;

  int32_t Poll() {
    const int32_t answer = answers[std::min<size_t>(static_cast<size_t>(polls), answers.size() - 1)];
    ++polls;
    for (int at : enterAt)
      if (at == polls) PostMessageW(Dialog(), WM_KEYDOWN, VK_RETURN, 0);
    return answer;
  }
};

constexpr int32_t kIn = 0;
constexpr int32_t kOut = platform::pcsc::kRemovedCard;

TEST(Win32ReinsertDialog, OkCountsOnlyOnceTheCardWasOutAndBack) {
  struct Case {
    const char* name;
    Script script;
    ReinsertResult result;
    int pollsAtLeast;
  };
  const Case cases[] = {
      // Enter while the card never left, then after it was out and back.
      {"out and back", {{kIn, kIn, kIn, kOut, kOut, kIn}, {3, 8}}, ReinsertResult::Ok, 8},
      // Back, then out again: OK unusable once more until it is back.
      {"out again", {{kOut, kIn, kIn, kOut, kOut, kOut, kIn}, {5, 9}}, ReinsertResult::Ok, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDataProcess log;
    Script script = c.script;
    ReinsertWindow dialog(
        u"<Tag1>Confirm</Tag1><Tag2>30</Tag2>", [&script] { return script.Poll(); }, log, 0);
    EXPECT_EQ(dialog.Run(), c.result);
    EXPECT_GE(script.polls, c.pollsAtLeast);
    EXPECT_EQ(Dialog(), nullptr);
  }
}

TEST(Win32ReinsertDialog, TheWatchersEndStopsItWheneverItComes) {
  for (auto delay : {0ms, 300ms}) {
    SCOPED_TRACE(delay.count());
    CDataProcess log;
    ReinsertWindow dialog(
        u"<Tag1>Confirm</Tag1><Tag2>30</Tag2>", [] { return kIn; }, log, 0);
    std::thread watcher;
    if (delay == 0ms)
      dialog.EndFromWatcher();  // before the window exists
    else
      watcher = std::thread([&dialog, delay] {
        std::this_thread::sleep_for(delay);
        dialog.EndFromWatcher();
      });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dialog.Run(), ReinsertResult::EndedByWatcher);
    EXPECT_LT(std::chrono::steady_clock::now() - start, delay + 2s);
    if (watcher.joinable()) watcher.join();
  }
}

TEST(Win32ReinsertDialog, TheCountdownEndsItWithItsMessageBox) {
  test::RecordingBoxes boxes;
  CDataProcess log;
  // No seconds: the dialog gives up after a second.
  ReinsertWindow dialog(
      u"<Tag1>Confirm</Tag1><Tag2></Tag2>", [] { return kIn; }, log, 0);
  EXPECT_EQ(dialog.Run(), ReinsertResult::Cancel);
  EXPECT_EQ(boxes.shown, std::vector<std::u16string>{u"超過允許交易時間,取消交易"});
}

TEST(Win32ReinsertDialog, EscapeCancelsAndTheCaptionIsTag1) {
  CDataProcess log;
  std::u16string caption;
  ReinsertWindow dialog(
      u"<Tag1>確認轉帳</Tag1><Tag2>30</Tag2>",
      [&caption] {
        wchar_t text[64] = {};
        GetWindowTextW(Dialog(), text, 64);
        caption = reinterpret_cast<const char16_t*>(text);
        PostMessageW(Dialog(), WM_KEYDOWN, VK_ESCAPE, 0);
        return kIn;
      },
      log, 0);
  EXPECT_EQ(dialog.Run(), ReinsertResult::Cancel);
  EXPECT_EQ(caption, u"確認轉帳");
}

}  // namespace
}  // namespace zk::ui::win32
