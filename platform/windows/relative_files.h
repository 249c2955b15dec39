// Files named relative to a folder held open by its handle, the way openat
// and renameat name them: whatever happens to the folder's path meanwhile,
// the name is looked up in the folder that was checked.
#pragma once

#include <windows.h>

#include <string_view>

#include "wide_text.h"

namespace platform::win {

struct RelativeOpen {
  ACCESS_MASK access = 0;  // SYNCHRONIZE is added
  ULONG share = 0;
  ULONG disposition = 0;  // FILE_OPEN, FILE_CREATE, FILE_OPEN_IF (winternl.h)
  bool folder = false;    // a folder, else a file that is no folder
  bool followLinks = false;
  SECURITY_ATTRIBUTES* security = nullptr;  // for what is created
};

// Opens (or creates) name inside the folder: the handle or nothing, with
// the Win32 error in error; created tells whether it was made just now.
Handle OpenRelative(HANDLE folder, std::wstring_view name, const RelativeOpen& how, DWORD& error,
                    bool* created = nullptr);

// Renames the open file (opened with DELETE) to name inside the folder,
// replacing a file of that name, also one that readers hold open where the
// system allows it. The Win32 error or 0.
DWORD RenameInto(HANDLE file, HANDLE folder, std::wstring_view name);

// Marks the open file (opened with DELETE) for deletion when it closes.
DWORD DeleteOnClose(HANDLE file);

// Deletes the file name inside the folder (a link itself, not its target).
// The Win32 error or 0.
DWORD DeleteRelative(HANDLE folder, std::wstring_view name);

}  // namespace platform::win
