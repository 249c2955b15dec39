/* A stand-in for the customer's browser under Wine: a Windows program that
 * shows one top-level window titled by its first argument ("Stand-in
 * browser" by default) until it is ended. Copied under a browser's name
 * (chrome.exe, msedge.exe, firefox.exe) it is what the agent's watchers and
 * owner-window search find in the Windows process list. */
#include <windows.h>

static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show) {
  (void)previous;
  (void)show;
  WNDCLASSW type = {0};
  type.lpfnWndProc = Proc;
  type.hInstance = instance;
  type.hCursor = LoadCursorW(NULL, IDC_ARROW);
  type.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  type.lpszClassName = L"ZkStandInBrowser";
  RegisterClassW(&type);
  const wchar_t* title = arguments && *arguments ? arguments : L"Stand-in browser";
  HWND hwnd = CreateWindowExW(0, type.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 80, 60, 1000, 760, NULL,
                              NULL, instance, NULL);
  if (!hwnd) return 1;
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
