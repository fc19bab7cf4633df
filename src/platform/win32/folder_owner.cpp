#include "platform/win32/folder_owner.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "platform/win32/wide_path.h"

namespace tavrin::win32 {

namespace {

// SeTakeOwnershipPrivilege, enabled for this thread only (a copy of the process token through
// ImpersonateSelf), so the rest of LogonUI never runs with it. A thread that already impersonates
// someone is left as it is.
class ThreadTakeOwnership {
 public:
  ThreadTakeOwnership() noexcept {
    HANDLE existing = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &existing)) {
      CloseHandle(existing);
      return;
    }
    if (!ImpersonateSelf(SecurityImpersonation)) return;
    impersonating_ = true;
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES, TRUE, &token)) return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeTakeOwnershipPrivilege", &privileges.Privileges[0].Luid)) {
      // ERROR_NOT_ALL_ASSIGNED with success: the token does not hold the privilege.
      enabled_ =
          AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    }
    CloseHandle(token);
  }
  ThreadTakeOwnership(const ThreadTakeOwnership&) = delete;
  ThreadTakeOwnership& operator=(const ThreadTakeOwnership&) = delete;
  ~ThreadTakeOwnership() {
    if (impersonating_) RevertToSelf();
  }
  bool enabled() const noexcept { return enabled_; }

 private:
  bool impersonating_ = false;
  bool enabled_ = false;
};

HANDLE OpenForOwner(const WideString& path) noexcept {
  // BACKUP_SEMANTICS opens a folder; OPEN_REPARSE_POINT opens a junction itself.
  return CreateFileW(AsWide(path), WRITE_OWNER | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The process token's user SID, in its TOKEN_USER buffer.
bool ProcessUser(std::vector<unsigned char>& buffer) noexcept {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  bool ok = false;
  if (size > 0 && size < 4096) {
    try {
      buffer.assign(size, 0);
      ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE;
    } catch (...) {
      ok = false;
    }
  }
  CloseHandle(token);
  return ok;
}

}  // namespace

bool IsReparsePoint(HANDLE file) noexcept {
  // FileBasicInfo holds the attributes without asking the volume for its serial number, as
  // GetFileInformationByHandle does (under Wine a round trip to the mount manager on every open).
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return true;
  return (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

DWORD ClaimFolderOwnership(const WideString& path) noexcept {
  if (HasEmbeddedZero(path)) return ERROR_INVALID_NAME;
  HANDLE folder = OpenForOwner(path);
  DWORD code = folder == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (code == ERROR_ACCESS_DENIED) {
    // The access list does not grant WRITE_OWNER (someone else made the folder and set it); the
    // privilege does, for this one open.
    ThreadTakeOwnership privilege;
    if (privilege.enabled()) {
      folder = OpenForOwner(path);
      code = folder == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
  }
  if (code != ERROR_SUCCESS) return code;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool realFolder = GetFileInformationByHandle(folder, &information) &&
                          (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  std::vector<unsigned char> user;
  if (!realFolder) {
    code = ERROR_ACCESS_DENIED;
  } else if (!ProcessUser(user)) {
    code = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_SID;
  } else {
    // Set every time rather than read and compared: the same call whoever owns it now.
    const auto* owner = reinterpret_cast<const TOKEN_USER*>(user.data());
    code =
        SetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner->User.Sid, nullptr, nullptr, nullptr);
  }
  CloseHandle(folder);
  return code;
}

}  // namespace tavrin::win32
