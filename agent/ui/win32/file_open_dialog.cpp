/*
 * Runs the system's open-file dialog modally and lets another thread close it. Run passes the
 * object to the hook through lCustData; once the dialog is ready the hook reports its window to
 * Opened, which stores it and brings it to the front. EndFromWatcher works through the two
 * atomics, which are all that the threads share here.
 */
#include "ui/win32/file_open_dialog.h"

#include <windows.h>

#include <commdlg.h>

#include <vector>

#include "platform/folders.h"
#include "ui/win32/foreground_win32.h"
#include "ui/win32/owner_window_win32.h"
#include "ui/win32/reinsert_scale.h"

namespace zk::ui::win32 {
namespace {

// Room for a long path (\\?\ paths reach 32767 units).
constexpr size_t kPathUnits = 32768;

HWND Handle(platform::NativeWindow window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
platform::NativeWindow Native(HWND window) {
  return static_cast<platform::NativeWindow>(reinterpret_cast<uintptr_t>(window));
}

// The Explorer-style dialog's hook: a child dialog of the real one.
UINT_PTR CALLBACK Hook(HWND child, UINT message, WPARAM, LPARAM lParam) {
  // Here lParam is the OPENFILENAMEW given to Run; the object's address is kept for later
  // messages, which do not carry it.
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(child, GWLP_USERDATA, static_cast<LONG_PTR>(reinterpret_cast<OPENFILENAMEW*>(lParam)->lCustData));
    return TRUE;
  }
  // The hook's window is a child, so the dialog to raise and close is its parent.
  if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == CDN_INITDONE) {
    auto* dialog = reinterpret_cast<FileOpenDialog*>(GetWindowLongPtrW(child, GWLP_USERDATA));
    if (dialog) dialog->Opened(Native(GetParent(child)));
  }
  return 0;
}

}  // namespace

void FileOpenDialog::Opened(platform::NativeWindow dialog) {
  // Stored before endRequested_ is read, while EndFromWatcher sets the flag before reading
  // dialog_. Whichever thread comes second sees the other's value, so a request made during
  // opening is not lost.
  dialog_.store(dialog);
  BringToFront(dialog);
  if (endRequested_.load()) PostMessageW(Handle(dialog), WM_CLOSE, 0, 0);
}

std::optional<std::u16string> FileOpenDialog::Run() {
  PerMonitorDpiScope dpiAware;
  OwnerAnchor anchor(owner_);
  std::vector<wchar_t> path(kPathUnits, L'\0');
  std::wstring folder;
  if (auto documents = platform::DocumentsFolder()) folder = documents->wstring();
  // Pairs of label and pattern; the literal's own terminator supplies the second zero that ends
  // the list.
  static const wchar_t kFilter[] = L"All Files (*.*)\0*.*\0";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Handle(anchor.window());
  dialog.lpstrFilter = kFilter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = reinterpret_cast<const wchar_t*>(kFileTransferTitle);
  // The agent's working folder stays where it is, whatever the customer opens.
  dialog.Flags = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  dialog.lpfnHook = Hook;
  dialog.lCustData = reinterpret_cast<LPARAM>(this);
  const BOOL chosen = GetOpenFileNameW(&dialog);
  // The window is gone, so a later EndFromWatcher must find no handle to post to.
  dialog_.store(0);
  if (!chosen) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(path.data()));
}

void FileOpenDialog::EndFromWatcher() {
  endRequested_.store(true);
  if (platform::NativeWindow dialog = dialog_.load()) PostMessageW(Handle(dialog), WM_CLOSE, 0, 0);
}

}  // namespace zk::ui::win32
