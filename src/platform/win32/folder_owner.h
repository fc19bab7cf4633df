#pragma once
// Windows side only: who owns the module's folders, and handles that name a link or junction.
#include <windows.h>

#include "platform/wide_text.h"

namespace tavrin::win32 {

// True when the open file or folder is a reparse point (a symbolic link, junction or mount point),
// or when its attributes cannot be read; the handle needs FILE_READ_ATTRIBUTES.
bool IsReparsePoint(HANDLE file) noexcept;

// Makes the process's own user (SYSTEM in LogonUI) the owner of the folder at path, on a handle
// that names the folder itself, never what a reparse point names: a reparse point is refused with
// ERROR_ACCESS_DENIED. WRITE_OWNER comes from the folder's access list, else from
// SeTakeOwnershipPrivilege enabled on this thread alone for the call. ERROR_SUCCESS or the failure.
DWORD ClaimFolderOwnership(const WideString& path) noexcept;

}  // namespace tavrin::win32
