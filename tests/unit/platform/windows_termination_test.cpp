// A close request from the tools (WM_CLOSE to the program's hidden window)
// and the end of the session reach the termination handler, once.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/termination_signal.h"

namespace platform {
namespace {

// The hidden window of this process, as a tool finds it: by its class and
// the pid that owns it. Its thread may still be making it: a bounded wait.
HWND OwnTerminationWindow() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, kTerminationWindowClass, nullptr)) != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      if (pid == GetCurrentProcessId()) return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

TEST(WindowsTermination, CloseRequestAndSessionEndCallTheHandlerOnce) {
  std::atomic<int> calls{0};
  HandleTerminationRequests([&] { ++calls; });
  HWND window = OwnTerminationWindow();
  ASSERT_NE(window, nullptr);
  // Allowed to end the session, and not ended by the question alone.
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(calls.load(), 0);
  // A session end that was called off ends nothing.
  SendMessageW(window, WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(calls.load(), 0);
  SendMessageW(window, WM_CLOSE, 0, 0);  // returns once the window has handled it
  EXPECT_EQ(calls.load(), 1);
  SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace platform
