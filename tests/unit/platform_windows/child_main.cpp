// The child program of the Windows platform tests:
//   args A B ...       prints each argument as it arrived, one per line, as
//                      "[A]" in UTF-8, and "err" on standard error
//   exit N             exits with N
//   sleep MS           sleeps, then exits 0
//   ready-sleep MS     prints "ready" once running, then sleeps (a stand-in
//                      for a browser process in the integration tests)
//   grandchild MS      starts "sleep MS" as its own child, prints its pid, sleeps
//   window | stubborn  a top-level window; "window" closes on WM_CLOSE (exit 0),
//                      "stubborn" ignores it
//   where              prints platform::ExecutablePath()
//   harden             platform::HardenProcess(), prints 1 or 0, then what a
//                      child of its own ("args spawned") printed
//   harden-wait        platform::HardenProcess(), then sleeps

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/folders.h"
#include "platform/process_hardening.h"
#include "platform/spawn.h"

namespace {

std::string Utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

bool stubborn = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    if (!stubborn) DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

int RunWindow() {
  WNDCLASSW c{};
  c.lpfnWndProc = WindowProc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = L"ZkPlatformTestChild";
  RegisterClassW(&c);
  HWND window = CreateWindowExW(0, c.lpszClassName, L"child", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                c.hInstance, nullptr);
  if (!window) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", Utf8(argv[i]).c_str());
    std::fprintf(stderr, "err\n");
    return 0;
  }
  if (mode == L"exit" && argc > 2) return _wtoi(argv[2]);
  if (mode == L"sleep" && argc > 2) {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (mode == L"ready-sleep" && argc > 2) {
    std::printf("ready\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (mode == L"grandchild" && argc > 2) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + argv[2];
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 4;
    std::printf("%lu\n", pi.dwProcessId);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (mode == L"window") return RunWindow();
  if (mode == L"stubborn") {
    stubborn = true;
    return RunWindow();
  }
  if (mode == L"where") {
    auto path = platform::ExecutablePath();
    std::printf("%s\n", path ? Utf8(path->c_str()).c_str() : "");
    return path ? 0 : 1;
  }
  if (mode == L"harden") {
    std::printf("%d\n", platform::HardenProcess() ? 1 : 0);
    auto self = platform::ExecutablePath();
    auto run = platform::RunCaptured(self.value_or(L""), {"args", "spawned"}, std::chrono::seconds(20));
    std::printf("%s", run.out.c_str());
    return 0;
  }
  if (mode == L"harden-wait") {
    platform::HardenProcess();
    Sleep(60000);
    return 0;
  }
  return 2;
}
