#include "platform/files.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlwapi.h>

#include <algorithm>
#include <new>

#include "platform/win32/folder_owner.h"
#include "platform/win32/owner_only_security.h"
#include "platform/win32/wide_path.h"

namespace tavrin {

const char16_t kPathSeparator = u'\\';

bool PathExists(const WideString& path) noexcept {
  if (path.empty() || win32::HasEmbeddedZero(path)) return false;
  return PathFileExistsW(win32::AsWide(path)) != FALSE;
}

bool AppendToFile(const std::string& utf8Path, const std::string& bytes) noexcept {
  WideString path;
  if (!win32::WidePathFromUtf8(utf8Path, path)) return false;
  // FILE_APPEND_DATA alone makes every write land at the end of the file, whoever else writes to
  // it; readers and writers may hold it open meanwhile. Binary on purpose: callers already give
  // the CR LF line ends that the files' text format has.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself instead of what it names, and
  // such a handle is refused: a log file replaced by one must not make the module write elsewhere.
  const HANDLE file =
      CreateFileW(win32::AsWide(path), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (win32::IsReparsePoint(file)) {
    CloseHandle(file);
    return false;
  }
  bool ok = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      ok = false;
      break;
    }
    done += written;
  }
  if (!CloseHandle(file)) ok = false;
  return ok;
}

namespace {

// ReadFile and WriteFile take 32-bit counts; larger transfers go in pieces of this size.
constexpr DWORD kMaxTransfer = 1u << 30;

FileErrorKind KindOf(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return FileErrorKind::None;
    case ERROR_FILE_NOT_FOUND:
      return FileErrorKind::NotFound;
    case ERROR_PATH_NOT_FOUND:
      return FileErrorKind::PathNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FileErrorKind::AlreadyExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileErrorKind::SharingViolation;
    case ERROR_ACCESS_DENIED:
      return FileErrorKind::AccessDenied;
    case ERROR_FILENAME_EXCED_RANGE:
      return FileErrorKind::NameTooLong;
    default:
      return FileErrorKind::Other;
  }
}

bool Fail(FileError* error, DWORD code) noexcept {
  if (error != nullptr) {
    error->kind = KindOf(code);
    error->code = code;
  }
  return false;
}

bool FailWithLastError(FileError* error) noexcept { return Fail(error, GetLastError()); }

void Succeed(FileError* error) noexcept {
  if (error != nullptr) *error = FileError{};
}

// A path the W functions may be given: no zero unit inside (they would act on the shorter path),
// and short enough for the path buffer on every build.
bool UsablePath(const WideString& path, FileError* error) noexcept {
  if (win32::HasEmbeddedZero(path)) return Fail(error, ERROR_INVALID_NAME);
  try {
    if (!PathFitsBuffer(path)) return Fail(error, ERROR_FILENAME_EXCED_RANGE);
  } catch (const std::bad_alloc&) {
    return Fail(error, ERROR_NOT_ENOUGH_MEMORY);
  }
  return true;
}

HANDLE Native(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.Native()); }

DWORD CreationOf(FileDisposition disposition) {
  switch (disposition) {
    case FileDisposition::OpenExisting:
      return OPEN_EXISTING;
    case FileDisposition::CreateNew:
      return CREATE_NEW;
    case FileDisposition::CreateAlways:
      return CREATE_ALWAYS;
    case FileDisposition::OpenAlways:
      return OPEN_ALWAYS;
  }
  return OPEN_EXISTING;
}

}  // namespace

static_assert(sizeof(HANDLE) <= sizeof(std::intptr_t));

bool FileHandle::Close() noexcept {
  if (native_ == kInvalid) return false;
  const HANDLE handle = reinterpret_cast<HANDLE>(native_);
  native_ = kInvalid;
  return CloseHandle(handle) != FALSE;
}

FileHandle OpenFile(const WideString& path, FileAccess access, FileDisposition disposition, FileError* error) noexcept {
  if (!UsablePath(path, error)) return FileHandle();
  const DWORD desired = access == FileAccess::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Share mode 0: while this handle is open, every other open, delete or rename of the file fails
  // with a sharing violation.
  // A reparse point in the file's place is opened itself and refused, never followed.
  const HANDLE handle = CreateFileW(win32::AsWide(path), desired, 0, nullptr, CreationOf(disposition),
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    FailWithLastError(error);
    return FileHandle();
  }
  if (win32::IsReparsePoint(handle)) {
    CloseHandle(handle);
    Fail(error, ERROR_ACCESS_DENIED);
    return FileHandle();
  }
  Succeed(error);
  return FileHandle(reinterpret_cast<std::intptr_t>(handle));
}

bool ReadFromFile(FileHandle& file, void* buffer, std::size_t n, std::size_t& done, FileError* error) noexcept {
  done = 0;
  if (!file.IsValid()) return Fail(error, ERROR_INVALID_HANDLE);
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (done < n) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - done, kMaxTransfer));
    DWORD got = 0;
    if (!ReadFile(Native(file), bytes + done, chunk, &got, nullptr)) return FailWithLastError(error);
    if (got == 0) break;  // end of file
    done += got;
  }
  Succeed(error);
  return true;
}

bool WriteToFile(FileHandle& file, const void* bytes, std::size_t n, std::size_t& done, FileError* error) noexcept {
  done = 0;
  if (!file.IsValid()) return Fail(error, ERROR_INVALID_HANDLE);
  const auto* data = static_cast<const unsigned char*>(bytes);
  while (done < n) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - done, kMaxTransfer));
    DWORD put = 0;
    if (!WriteFile(Native(file), data + done, chunk, &put, nullptr)) return FailWithLastError(error);
    if (put == 0) return Fail(error, ERROR_WRITE_FAULT);
    done += put;
  }
  Succeed(error);
  return true;
}

bool FileSizeOf(FileHandle& file, std::uint64_t& size, FileError* error) noexcept {
  size = 0;
  if (!file.IsValid()) return Fail(error, ERROR_INVALID_HANDLE);
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(Native(file), &length)) return FailWithLastError(error);
  size = static_cast<std::uint64_t>(length.QuadPart);
  Succeed(error);
  return true;
}

bool FlushFile(FileHandle& file, FileError* error) noexcept {
  if (!file.IsValid()) return Fail(error, ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(Native(file))) return FailWithLastError(error);
  Succeed(error);
  return true;
}

// The folder's own entries need no flush here: the renames that publish files are written through
// (MoveFileReplacing), and NTFS journals the creations and deletions. Only the folder is checked.
bool FlushFolder(const WideString& path, FileError* error) noexcept {
  if (!UsablePath(path, error)) return false;
  const DWORD attributes = GetFileAttributesW(win32::AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithLastError(error);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(error, ERROR_DIRECTORY);
  Succeed(error);
  return true;
}

bool FinalFileName(FileHandle& file, WideString& name, FileError* error) noexcept {
  name.clear();
  if (!file.IsValid()) return Fail(error, ERROR_INVALID_HANDLE);
  // Room for any path the seam opens (at most kMaxPathUtf8Bytes, less the volume).
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetFinalPathNameByHandleW(Native(file), path, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
  if (length == 0) return FailWithLastError(error);
  if (length >= MAX_PATH) return Fail(error, ERROR_FILENAME_EXCED_RANGE);  // the size it would need
  PathStripPathW(path);
  try {
    const auto* units = reinterpret_cast<const char16_t*>(path);
    name.assign(units);
  } catch (const std::bad_alloc&) {
    return Fail(error, ERROR_NOT_ENOUGH_MEMORY);
  }
  Succeed(error);
  return true;
}

bool QueryFileSize(const WideString& path, std::uint64_t& size, FileError* error) noexcept {
  size = 0;
  if (!UsablePath(path, error)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(win32::AsWide(path), GetFileExInfoStandard, &data)) return FailWithLastError(error);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  Succeed(error);
  return true;
}

namespace {

// FILETIME and LARGE_INTEGER times count 100 ns steps.
std::int64_t Nanoseconds(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low) * 100;
}

}  // namespace

bool QueryFileIdentity(const WideString& path, FileIdentity& out, FileError* error) noexcept {
  out = FileIdentity{};
  if (!UsablePath(path, error)) return false;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // GetFileAttributesExW alone gives no file number and only the creation and last-write times,
  // which SetFileTime may set back and which a file renamed over the path may inherit (file name
  // tunnelling). A handle without data access opens whatever other opens hold, including the
  // module's unshared ones; its volume serial and file index name the file, and FileBasicInfo adds
  // the change time.
  const HANDLE file = CreateFileW(win32::AsWide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailWithLastError(error);
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO basic{};
  const bool queried = GetFileInformationByHandle(file, &information) &&
                       GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
  const DWORD code = queried ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (!queried) return Fail(error, code);
  out.device = information.dwVolumeSerialNumber;
  out.file = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  out.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  out.modifiedAt = Nanoseconds(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime);
  out.changedAt = basic.ChangeTime.QuadPart * 100;
  out.queriedAt = Nanoseconds(now.dwHighDateTime, now.dwLowDateTime);
  Succeed(error);
  return true;
}

bool RemoveFile(const WideString& path, FileError* error) noexcept {
  if (!UsablePath(path, error)) return false;
  if (!DeleteFileW(win32::AsWide(path))) return FailWithLastError(error);
  Succeed(error);
  return true;
}

bool MoveFileReplacing(const WideString& from, const WideString& to, FileError* error) noexcept {
  if (!UsablePath(from, error) || !UsablePath(to, error)) return false;
  if (!MoveFileExW(win32::AsWide(from), win32::AsWide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return FailWithLastError(error);
  }
  Succeed(error);
  return true;
}

bool MakeFolder(const WideString& path, FolderAccess access, FileError* error) noexcept {
  if (!UsablePath(path, error)) return false;
  BOOL made = FALSE;
  if (access == FolderAccess::OwnerOnly) {
    // A folder made without its access list would hold secrets readable by every local user, so
    // no descriptor means no folder.
    win32::OwnerOnlySecurity security;
    if (security.attributes() == nullptr) return Fail(error, security.error());
    made = CreateDirectoryW(win32::AsWide(path), security.attributes());
  } else {
    made = CreateDirectoryW(win32::AsWide(path), nullptr);
  }
  if (!made) return FailWithLastError(error);
  Succeed(error);
  return true;
}

bool RestrictFolderToOwner(const WideString& path, FileError* error) noexcept {
  if (!UsablePath(path, error)) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::kOwnerOnlyFolderSddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return FailWithLastError(error);
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  DWORD result = ERROR_INVALID_SECURITY_DESCR;
  if (GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) && present) {
    // PROTECTED: nothing is inherited from ProgramData any more. The call also passes the new
    // inheritable entries on to what the folder already holds.
    // The name parameter is not const in the declaration, but the call only reads it.
    result = SetNamedSecurityInfoW(const_cast<LPWSTR>(win32::AsWide(path)), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   list, nullptr);
  }
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) return Fail(error, result);
  Succeed(error);
  return true;
}

bool ClaimFolder(const WideString& path, FileError* error) noexcept {
  if (!UsablePath(path, error)) return false;
  const DWORD code = win32::ClaimFolderOwnership(path);
  if (code != ERROR_SUCCESS) return Fail(error, code);
  Succeed(error);
  return true;
}

bool RemoveFolder(const WideString& path, FileError* error) noexcept {
  if (!UsablePath(path, error)) return false;
  if (!RemoveDirectoryW(win32::AsWide(path))) return FailWithLastError(error);
  Succeed(error);
  return true;
}

bool ListFolder(const WideString& folder, std::size_t maxNames, std::vector<WideString>& names, FileError* error) {
  names.clear();
  try {
    const WideString pattern = folder + kPathSeparator + u'*';
    if (!UsablePath(pattern, error)) return false;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(win32::AsWide(pattern), &found);
    if (search == INVALID_HANDLE_VALUE) {
      // A folder with no entry at all (a drive's root can be one) is an empty list.
      if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        Succeed(error);
        return true;
      }
      return FailWithLastError(error);
    }
    DWORD failure = ERROR_SUCCESS;
    bool more = true;
    while (more && names.size() < maxNames) {
      WideString name(reinterpret_cast<const char16_t*>(found.cFileName));
      if (name != u"." && name != u"..") names.push_back(std::move(name));
      if (!FindNextFileW(search, &found)) {
        failure = GetLastError();
        more = false;
      }
    }
    FindClose(search);
    if (failure != ERROR_SUCCESS && failure != ERROR_NO_MORE_FILES) {
      names.clear();
      return Fail(error, failure);
    }
  } catch (const std::bad_alloc&) {
    names.clear();
    return Fail(error, ERROR_NOT_ENOUGH_MEMORY);
  }
  Succeed(error);
  return true;
}

}  // namespace tavrin
