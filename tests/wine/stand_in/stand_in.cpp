// A Windows stand-in for the agent or the monitor in the end-to-end tests
// under Wine: copied under the program's name, it runs until it is ended.
// With ZK_STANDIN_LOG (a file) it appends "pid N" (its Windows pid, which
// is not Wine's Unix one) and "start ARGS..." when it starts and
// "term" when a close request (WM_CLOSE to its window, as a polite end
// sends) ends it; with ZK_STANDIN_IGNORE_TERM=1 it ignores close requests
// (only TerminateProcess ends it). "--exit N" exits with N at once (after
// logging its start), "--exit-after MS" ends it by itself after MS.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

bool ignoreClose = false;

std::wstring Variable(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

void Log(const std::wstring& line) {
  std::wstring file = Variable(L"ZK_STANDIN_LOG");
  if (file.empty()) return;
  FILE* f = _wfopen(file.c_str(), L"ab");
  if (!f) return;
  int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, text.data(), n, nullptr, nullptr);
  std::fprintf(f, "%s\n", text.c_str());
  std::fclose(f);
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    if (!ignoreClose) {
      Log(L"term");
      DestroyWindow(window);
    }
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
  ignoreClose = Variable(L"ZK_STANDIN_IGNORE_TERM") == L"1";
  WNDCLASSW c{};
  c.lpfnWndProc = Procedure;
  c.hInstance = instance;
  c.lpszClassName = L"ZkStandIn";
  RegisterClassW(&c);
  // Hidden, like the agent's own window for close requests.
  if (!CreateWindowExW(0, c.lpszClassName, L"stand-in", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, instance,
                       nullptr))
    return 3;
  std::wstring start = L"start";
  if (arguments && *arguments) start += std::wstring(L" ") + arguments;
  Log(L"pid " + std::to_wstring(GetCurrentProcessId()));
  Log(start);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; argv && i + 1 < count; ++i) {
    if (std::wstring(argv[i]) == L"--exit") return _wtoi(argv[i + 1]);
    if (std::wstring(argv[i]) == L"--exit-after") SetTimer(nullptr, 0, static_cast<UINT>(_wtoi(argv[i + 1])), nullptr);
  }
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER && !m.hwnd) return 0;  // --exit-after
    DispatchMessageW(&m);
  }
  return 0;
}
