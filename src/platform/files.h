#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wide_text.h"

namespace tavrin {

// The separator the platform's paths use between folder and name.
extern const char16_t kPathSeparator;

// The longest path, in UTF-8 bytes, that any file operation here (and the PEM routines above the
// seam) accepts: the 260-byte path buffer of the Windows API, less its terminator. A longer path
// fails as a file that cannot be opened, with FileErrorKind::NameTooLong, on every build.
inline constexpr std::size_t kMaxPathUtf8Bytes = 259;
bool PathFitsBuffer(const WideString& path);
bool PathFitsBuffer(const std::string& utf8Path);

// True when a file or folder exists at path (PathFileExistsW). The empty path never exists.
bool PathExists(const WideString& path) noexcept;

// Appends bytes to the file at a UTF-8 path, creating it when missing, in one open, write and close.
// Other writers may have the file open at the same time. False if the file cannot be opened or
// written.
bool AppendToFile(const std::string& utf8Path, const std::string& bytes) noexcept;

// Why a file operation failed. kind is what callers decide on; code is the platform's own number
// (GetLastError on Windows, errno on POSIX) for log lines.
enum class FileErrorKind {
  None,
  NotFound,          // ERROR_FILE_NOT_FOUND: the folder exists, the file does not
  PathNotFound,      // ERROR_PATH_NOT_FOUND: a folder on the way is missing
  AlreadyExists,     // ERROR_FILE_EXISTS / ERROR_ALREADY_EXISTS
  SharingViolation,  // ERROR_SHARING_VIOLATION: another open holds the file
  AccessDenied,      // ERROR_ACCESS_DENIED, also a folder where a file was expected
  NameTooLong,       // longer than kMaxPathUtf8Bytes
  Other,
};
struct FileError {
  FileErrorKind kind = FileErrorKind::None;
  unsigned long code = 0;
};

// The dispositions of CreateFileW that the module uses.
enum class FileDisposition {
  OpenExisting,  // OPEN_EXISTING: fails when the file is missing
  CreateNew,     // CREATE_NEW: fails when the file exists
  CreateAlways,  // CREATE_ALWAYS: creates, or truncates an existing file to 0 bytes
  OpenAlways,    // OPEN_ALWAYS: opens, or creates when missing
};
enum class FileAccess { Read, ReadWrite };

// An open file, closed when the handle is destroyed. Every file opened through OpenFile is held
// without sharing: while it is open, no other open of the same file succeeds (in this process or
// another) and it cannot be deleted, renamed or replaced. Opens, deletions and renames of it fail
// with SharingViolation; a rename onto it fails with AccessDenied, as Windows reports a file in use
// as the target of a move.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(std::intptr_t native) noexcept : native_(native) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : native_(other.native_) { other.native_ = kInvalid; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = other.native_;
      other.native_ = kInvalid;
    }
    return *this;
  }
  ~FileHandle() { Close(); }

  bool IsValid() const noexcept { return native_ != kInvalid; }
  // False when the handle was invalid or the platform reported a failure on close.
  bool Close() noexcept;
  // For the platform side only: a HANDLE on Windows, a descriptor on POSIX.
  std::intptr_t Native() const noexcept { return native_; }

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t native_ = kInvalid;
};

// CreateFileW with no sharing and normal attributes. An invalid handle on failure, with error
// filled in when given.
FileHandle OpenFile(const WideString& path, FileAccess access, FileDisposition disposition,
                    FileError* error = nullptr) noexcept;

// One ReadFile / WriteFile call at the file's position. done receives the bytes moved; a short count
// is not an error by itself. False on a platform failure (done then holds what was moved before it).
bool ReadFromFile(FileHandle& file, void* buffer, std::size_t n, std::size_t& done,
                  FileError* error = nullptr) noexcept;
bool WriteToFile(FileHandle& file, const void* bytes, std::size_t n, std::size_t& done,
                 FileError* error = nullptr) noexcept;

// The file's size in bytes (GetFileSizeEx).
bool FileSizeOf(FileHandle& file, std::uint64_t& size, FileError* error = nullptr) noexcept;

// Pushes the file's data to the disk (FlushFileBuffers), so a rename that follows never publishes
// a file whose content is still only in memory.
bool FlushFile(FileHandle& file, FileError* error = nullptr) noexcept;

// Makes the folder's entries (files created, renamed or deleted in it) durable: fsync of the
// folder on POSIX. On Windows the renames that matter are written through already, and this only
// checks the path.
bool FlushFolder(const WideString& path, FileError* error = nullptr) noexcept;

// The name of the open file as the file system holds it now (its own case, whatever spelling opened
// it), without its folder (GetFinalPathNameByHandleW with VOLUME_NAME_NONE, then PathStripPathW).
bool FinalFileName(FileHandle& file, WideString& name, FileError* error = nullptr) noexcept;

// The size of the file or folder at path (GetFileAttributesExW); false when nothing is there.
bool QueryFileSize(const WideString& path, std::uint64_t& size, FileError* error = nullptr) noexcept;

// What tells one version of a file from another without reading it: which file the path names
// (device and file number; a file renamed over the path has another number) and its size and last
// change times, in nanoseconds on the platform's own clock. queriedAt is that clock read just before
// the query, so a caller can tell a file changed so recently that a second change within the same
// tick of the file system's clock would leave these values as they are.
// How long after its last change a file's version is taken to stand for its bytes (SettledFor).
inline constexpr std::chrono::nanoseconds kFileVersionSettle = std::chrono::seconds(3);

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedAt = 0;
  std::int64_t changedAt = 0;
  std::int64_t queriedAt = 0;
  // Equal when the path names the same file with the same size and times; queriedAt is left out.
  bool SameVersion(const FileIdentity& other) const noexcept {
    return device == other.device && file == other.file && size == other.size && modifiedAt == other.modifiedAt &&
           changedAt == other.changedAt;
  }
  // Whether the file had last changed at least `settle` before it was queried: two changes within
  // one tick of the file system's clock would give one version, so a younger one stands for nothing.
  bool SettledFor(std::chrono::nanoseconds settle) const noexcept {
    return queriedAt - std::max(modifiedAt, changedAt) >= settle.count();
  }
};
// The identity of the file at path, without opening it for reading and without sharing it: POSIX
// one stat; Windows an attributes-only handle (any other open may go on meanwhile) and
// GetFileInformationByHandle plus GetFileInformationByHandleEx(FileBasicInfo). False when nothing
// is there or it cannot be queried.
bool QueryFileIdentity(const WideString& path, FileIdentity& out, FileError* error = nullptr) noexcept;

// DeleteFileW: fails on a missing file, a folder, and a file another open holds.
bool RemoveFile(const WideString& path, FileError* error = nullptr) noexcept;

// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: renames within one volume,
// replacing an existing target. Fails when either file is held open.
bool MoveFileReplacing(const WideString& from, const WideString& to, FileError* error = nullptr) noexcept;

enum class FolderAccess {
  Inherited,  // default security: what the parent folder passes on
  // Only the owner (POSIX mode 0700). On Windows: full control for SYSTEM and Administrators only,
  // passed on to everything made inside, with nothing inherited from the parent folder.
  OwnerOnly,
};
// CreateDirectoryW, not recursive. An existing folder fails with AlreadyExists and is left as it is.
bool MakeFolder(const WideString& path, FolderAccess access = FolderAccess::Inherited,
                FileError* error = nullptr) noexcept;

// Gives an existing folder, and what it holds, the OwnerOnly access, whatever it had before (a
// folder made by someone else, or by an earlier version). Windows: the folder's access list becomes
// the protected SYSTEM + Administrators list (SetNamedSecurityInfoW), which passes on to every file
// and folder inside that inherits. POSIX: the folder and the folders inside become 0700 and the
// files 0600, at most a few levels deep; symbolic links are left alone.
bool RestrictFolderToOwner(const WideString& path, FileError* error = nullptr) noexcept;

// Makes sure the folder at path is a real folder (not a symbolic link, junction or other reparse
// point) that belongs to the account the module runs as, so nobody else holds the right to change
// its access list. Windows: the owner must be SYSTEM or the Administrators group; another owner is
// replaced by the process's own user (SetNamedSecurityInfoW with OWNER_SECURITY_INFORMATION,
// enabling SeTakeOwnershipPrivilege for this thread when the access list does not grant
// WRITE_OWNER). POSIX: the owner must be the effective user; nothing is changed. False, with
// AccessDenied, when the folder is a link or its owner cannot be made ours.
bool ClaimFolder(const WideString& path, FileError* error = nullptr) noexcept;

// RemoveDirectoryW: only an empty folder is removed.
bool RemoveFolder(const WideString& path, FileError* error = nullptr) noexcept;

// The names in a folder (FindFirstFileW / FindNextFileW on folder + separator + "*"), in the order
// the file system returns them, without "." and "..". At most maxNames are kept. False when the
// folder cannot be read.
bool ListFolder(const WideString& folder, std::size_t maxNames, std::vector<WideString>& names,
                FileError* error = nullptr);

}  // namespace tavrin
