/*
 * Raises a window and then tries up to three ways of making it the foreground window, stopping at
 * the first that works. Success is judged by asking Windows which window is in front, not by a
 * call's return value alone.
 */
#include "ui/win32/foreground_win32.h"

#include <windows.h>

#include <array>

namespace zk::ui::win32 {
namespace {

constexpr WORD kAltKey = VK_MENU;  // 0x12

bool InFront(HWND dialog) { return GetForegroundWindow() == dialog; }

void SendAlt(bool release) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = kAltKey;
  input.ki.dwFlags = release ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof input);
}

bool WithAltPress(HWND dialog) {
  SendAlt(false);
  SetForegroundWindow(dialog);
  // Sent whatever the outcome, or Alt would stay pressed for the whole desktop.
  SendAlt(true);
  return InFront(dialog);
}

bool WithAttachedInput(HWND dialog) {
  HWND foreground = GetForegroundWindow();
  if (!foreground) return SetForegroundWindow(dialog) && InFront(dialog);
  const DWORD theirs = GetWindowThreadProcessId(foreground, nullptr);
  const DWORD ours = GetCurrentThreadId();
  // A thread cannot be attached to itself. The attachment is undone right after the calls, since
  // attached threads share focus and key state.
  const bool attached = theirs != ours && AttachThreadInput(ours, theirs, TRUE);
  BringWindowToTop(dialog);
  SetForegroundWindow(dialog);
  if (attached) AttachThreadInput(ours, theirs, FALSE);
  return InFront(dialog);
}

}  // namespace

bool BringToFront(platform::NativeWindow window) {
  HWND dialog = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  if (!IsWindow(dialog)) return false;
  SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  if (SetForegroundWindow(dialog) && InFront(dialog)) return true;
  if (WithAltPress(dialog)) return true;
  const bool front = WithAttachedInput(dialog);
  SetActiveWindow(dialog);
  return front;
}

}  // namespace zk::ui::win32
