#include "platform/termination_signal.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <mutex>
#include <thread>
#include <utility>

namespace platform {
namespace {

std::once_flag ending;
std::function<void()>* handler = nullptr;  // set once, before the window exists

void EndOnce() {
  std::call_once(ending, [] {
    if (handler && *handler) (*handler)();
  });
}

LRESULT CALLBACK TerminationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the session may end; we go at WM_ENDSESSION
    case WM_ENDSESSION:
      if (wParam) EndOnce();
      return 0;
    case WM_CLOSE:
      EndOnce();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// A console's Ctrl+C, Ctrl+Break and close (for a program started from one).
BOOL WINAPI ConsoleEvent(DWORD) {
  EndOnce();
  return TRUE;
}

}  // namespace

void HandleTerminationRequests(std::function<void()> onTerminate) {
  handler = new std::function<void()>(std::move(onTerminate));  // lives as long as the process
  SetConsoleCtrlHandler(ConsoleEvent, TRUE);
  // A hidden top-level window (never shown): message-only windows receive
  // no session-end broadcast. Its own thread runs its message loop.
  std::thread([] {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = TerminationWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kTerminationWindowClass;
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, kTerminationWindowClass, kTerminationWindowClass, WS_OVERLAPPED, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, nullptr);
    if (!window) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }).detach();
}

}  // namespace platform
