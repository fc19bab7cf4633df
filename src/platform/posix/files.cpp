#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "platform/posix/file_faults.h"

namespace tavrin {

const char16_t kPathSeparator = u'/';

bool PathExists(const WideString& path) noexcept {
  if (path.empty()) return false;
  try {
    struct stat info {};
    return ::stat(ToUtf8(path).c_str(), &info) == 0;
  } catch (...) {
    return false;
  }
}

bool AppendToFile(const std::string& utf8Path, const std::string& bytes) noexcept {
  // O_NOFOLLOW: a log file replaced by a link would make the module write wherever it points.
  const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // O_APPEND makes the one write land at the end even with other writers, as the line must.
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

namespace {

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Windows tells a missing file from a missing folder on the way; ENOENT covers both.
FileErrorKind KindOf(int code, const std::string& path) {
  switch (code) {
    case 0:
      return FileErrorKind::None;
    case ENOENT:
      return IsFolder(ParentOf(path)) ? FileErrorKind::NotFound : FileErrorKind::PathNotFound;
    case ENOTDIR:
      return FileErrorKind::PathNotFound;
    case EEXIST:
      return FileErrorKind::AlreadyExists;
    case EWOULDBLOCK:
      return FileErrorKind::SharingViolation;
    case EACCES:
    case EPERM:
    case EISDIR:
      return FileErrorKind::AccessDenied;
    case ENAMETOOLONG:
      return FileErrorKind::NameTooLong;
    default:
      return FileErrorKind::Other;
  }
}

bool Fail(FileError* error, int code, const std::string& path = {}) noexcept {
  if (error != nullptr) {
    try {
      error->kind = KindOf(code, path);
    } catch (...) {
      error->kind = FileErrorKind::Other;
    }
    error->code = static_cast<unsigned long>(code);
  }
  return false;
}

void Succeed(FileError* error) noexcept {
  if (error != nullptr) *error = FileError{};
}

// The UTF-8 form of a path that the stand-in accepts; false (with the error set) otherwise.
bool NativePath(const WideString& path, std::string& out, FileError* error) noexcept {
  try {
    out = ToUtf8(path);
  } catch (const std::bad_alloc&) {
    return Fail(error, ENOMEM);
  }
  if (out.size() > kMaxPathUtf8Bytes) return Fail(error, ENAMETOOLONG);
  return true;
}

int Descriptor(const FileHandle& file) { return static_cast<int>(file.Native()); }

// The path an open descriptor names now, for matching faults; empty when unknown.
std::string DescriptorPath(int fd) {
  char link[PATH_MAX + 1] = {};
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, PATH_MAX);
  return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

bool FaultOnDescriptor(FileStep step, int fd) {
  return AnyFileFaultArmed() && FileFaultFires(step, DescriptorPath(fd));
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// "No sharing": an exclusive lock on the open file description, so a second open of the same file
// (from this process or another) fails as a sharing violation would.
bool LockExclusively(int fd) {
  int result = -1;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Opens path and takes its lock, to stand for another open that Windows would refuse while the
// file is held. -1 with errno when the file cannot be opened or is held.
int HoldForChange(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (!LockExclusively(fd)) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

bool FileHandle::Close() noexcept {
  if (native_ == kInvalid) return false;
  const int fd = static_cast<int>(native_);
  native_ = kInvalid;
  return ::close(fd) == 0;
}

FileHandle OpenFile(const WideString& path, FileAccess access, FileDisposition disposition, FileError* error) noexcept {
  std::string native;
  if (!NativePath(path, native, error)) return FileHandle();
  if (FileFaultFires(FileStep::Open, native)) {
    Fail(error, errno, native);
    return FileHandle();
  }
  // A link in the file's place is refused (ELOOP), as the Windows side refuses a reparse point.
  int flags = (access == FileAccess::Read ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC;
  switch (disposition) {
    case FileDisposition::OpenExisting:
      break;
    case FileDisposition::CreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case FileDisposition::CreateAlways:
    case FileDisposition::OpenAlways:
      // CREATE_ALWAYS truncates only once the file is held, as Windows refuses a held file untouched.
      flags |= O_CREAT;
      break;
  }
  const int fd = OpenRetrying(native.c_str(), flags, 0600);
  if (fd < 0) {
    Fail(error, errno, native);
    return FileHandle();
  }
  FileHandle file(fd);
  // A folder opens only for reading (writing fails with EISDIR), where CreateFileW refuses it too.
  struct stat info {};
  if (access == FileAccess::Read && ::fstat(fd, &info) != 0) {
    Fail(error, errno, native);
    return FileHandle();
  }
  if (access == FileAccess::Read && S_ISDIR(info.st_mode)) {
    Fail(error, EISDIR, native);
    return FileHandle();
  }
  if (!LockExclusively(fd)) {
    Fail(error, errno, native);
    return FileHandle();
  }
  if (disposition == FileDisposition::CreateAlways && ::ftruncate(fd, 0) != 0) {
    Fail(error, errno, native);
    return FileHandle();
  }
  Succeed(error);
  return file;
}

bool ReadFromFile(FileHandle& file, void* buffer, std::size_t n, std::size_t& done, FileError* error) noexcept {
  done = 0;
  if (!file.IsValid()) return Fail(error, EBADF);
  const int fd = Descriptor(file);
  if (FaultOnDescriptor(FileStep::Read, fd)) return Fail(error, errno);
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (done < n) {
    const ssize_t got = ::read(fd, bytes + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(error, errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  Succeed(error);
  return true;
}

bool WriteToFile(FileHandle& file, const void* bytes, std::size_t n, std::size_t& done, FileError* error) noexcept {
  done = 0;
  if (!file.IsValid()) return Fail(error, EBADF);
  const int fd = Descriptor(file);
  std::size_t limit = n;
  bool failing = false;
  bool killing = false;
  int failure = 0;
  if (AnyFileFaultArmed() && FileFaultFires(FileStep::Write, DescriptorPath(fd), killing)) {
    failure = errno;
    failing = true;
    limit = n / 2;
  }
  const auto* data = static_cast<const unsigned char*>(bytes);
  while (done < limit) {
    const ssize_t put = ::write(fd, data + done, limit - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Fail(error, put < 0 ? errno : EIO);
    done += static_cast<std::size_t>(put);
  }
  if (killing) KillNow();
  if (failing) return Fail(error, failure);
  Succeed(error);
  return true;
}

bool FileSizeOf(FileHandle& file, std::uint64_t& size, FileError* error) noexcept {
  size = 0;
  if (!file.IsValid()) return Fail(error, EBADF);
  struct stat info {};
  if (::fstat(Descriptor(file), &info) != 0) return Fail(error, errno);
  size = static_cast<std::uint64_t>(info.st_size);
  Succeed(error);
  return true;
}

bool FlushFile(FileHandle& file, FileError* error) noexcept {
  if (!file.IsValid()) return Fail(error, EBADF);
  const int fd = Descriptor(file);
  if (FaultOnDescriptor(FileStep::Flush, fd)) return Fail(error, errno);
  if (::fsync(fd) != 0) return Fail(error, errno);
  Succeed(error);
  return true;
}

bool FlushFolder(const WideString& path, FileError* error) noexcept {
  std::string native;
  if (!NativePath(path, native, error)) return false;
  if (FileFaultFires(FileStep::FlushFolder, native)) return Fail(error, errno, native);
  const int folder = OpenRetrying(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder < 0) return Fail(error, errno, native);
  const bool flushed = ::fsync(folder) == 0;
  const int saved = errno;
  ::close(folder);
  if (!flushed) return Fail(error, saved, native);
  Succeed(error);
  return true;
}

bool FinalFileName(FileHandle& file, WideString& name, FileError* error) noexcept {
  name.clear();
  if (!file.IsValid()) return Fail(error, EBADF);
  try {
    const std::string path = DescriptorPath(Descriptor(file));
    // A file whose name is gone has no final path, as on Windows.
    static const std::string kDeleted = " (deleted)";
    if (path.empty() || path[0] != '/' ||
        (path.size() > kDeleted.size() &&
         path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)) {
      return Fail(error, ENOENT);
    }
    if (!FromUtf8(path.substr(path.find_last_of('/') + 1), name)) return Fail(error, EILSEQ);
  } catch (const std::bad_alloc&) {
    return Fail(error, ENOMEM);
  }
  Succeed(error);
  return true;
}

bool QueryFileSize(const WideString& path, std::uint64_t& size, FileError* error) noexcept {
  size = 0;
  std::string native;
  if (!NativePath(path, native, error)) return false;
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0) return Fail(error, errno, native);
  size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
  Succeed(error);
  return true;
}

bool QueryFileIdentity(const WideString& path, FileIdentity& out, FileError* error) noexcept {
  out = FileIdentity{};
  std::string native;
  if (!NativePath(path, native, error)) return false;
  // The clock file times come from, read before the stat: a change after it gets a time at least
  // this one's tick.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0) return Fail(error, errno, native);
  const auto nanoseconds = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
  };
  out.device = static_cast<std::uint64_t>(info.st_dev);
  out.file = static_cast<std::uint64_t>(info.st_ino);
  out.size = static_cast<std::uint64_t>(info.st_size);
  out.modifiedAt = nanoseconds(info.st_mtim);
  // The status-change time: no user can set it, and every write, rename onto or utimensat moves it.
  out.changedAt = nanoseconds(info.st_ctim);
  out.queriedAt = nanoseconds(now);
  Succeed(error);
  return true;
}

bool RemoveFile(const WideString& path, FileError* error) noexcept {
  std::string native;
  if (!NativePath(path, native, error)) return false;
  if (FileFaultFires(FileStep::Remove, native)) return Fail(error, errno, native);
  const int held = HoldForChange(native);
  if (held < 0 && errno != EACCES) return Fail(error, errno, native);
  // A folder is refused by unlink itself (EISDIR), as DeleteFileW refuses one.
  const bool removed = ::unlink(native.c_str()) == 0;
  const int saved = errno;
  if (held >= 0) ::close(held);
  if (!removed) return Fail(error, saved, native);
  Succeed(error);
  return true;
}

bool MoveFileReplacing(const WideString& from, const WideString& to, FileError* error) noexcept {
  std::string source;
  std::string target;
  if (!NativePath(from, source, error) || !NativePath(to, target, error)) return false;
  if (FileFaultFires(FileStep::Move, source, target)) return Fail(error, errno, target);
  const int heldSource = HoldForChange(source);
  if (heldSource < 0) return Fail(error, errno, source);
  const int heldTarget = HoldForChange(target);
  if (heldTarget < 0 && errno != ENOENT && errno != EACCES) {
    // A target in use is access denied on Windows, not a sharing violation.
    const int saved = errno == EWOULDBLOCK ? EACCES : errno;
    ::close(heldSource);
    return Fail(error, saved, target);
  }
  const bool moved = ::rename(source.c_str(), target.c_str()) == 0;
  const int saved = errno;
  if (heldTarget >= 0) ::close(heldTarget);
  ::close(heldSource);
  if (!moved) return Fail(error, saved, target);
  Succeed(error);
  return true;
}

bool MakeFolder(const WideString& path, FolderAccess access, FileError* error) noexcept {
  std::string native;
  if (!NativePath(path, native, error)) return false;
  if (FileFaultFires(FileStep::MakeFolder, native)) return Fail(error, errno, native);
  const mode_t mode = access == FolderAccess::OwnerOnly ? 0700 : 0777;
  if (::mkdir(native.c_str(), mode) != 0) return Fail(error, errno, native);
  Succeed(error);
  return true;
}

namespace {

// Owner-only modes for what a folder holds; false at the first entry that cannot be changed.
bool RestrictEntries(int folder, int depth, int& failure) noexcept {
  if (depth > 4) return true;  // the module's own tree is two levels deep
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    failure = errno;
    return false;
  }
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    failure = errno;
    ::close(listing);
    return false;
  }
  bool ok = true;
  std::size_t seen = 0;
  while (const dirent* entry = ::readdir(entries)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (++seen > 40000) break;  // a bounded walk, as every listing is
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      const int inner = ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0 || ::fchmod(inner, 0700) != 0 || !RestrictEntries(inner, depth + 1, failure)) {
        if (inner < 0 || failure == 0) failure = errno;
        ok = false;
      }
      if (inner >= 0) ::close(inner);
    } else if (S_ISREG(info.st_mode)) {
      if (::fchmodat(folder, entry->d_name, 0600, 0) != 0) {
        failure = errno;
        ok = false;
      }
    }
  }
  ::closedir(entries);
  return ok;
}

}  // namespace

bool RestrictFolderToOwner(const WideString& path, FileError* error) noexcept {
  std::string native;
  if (!NativePath(path, native, error)) return false;
  const int folder = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return Fail(error, errno, native);
  int failure = 0;
  const bool ok = ::fchmod(folder, 0700) == 0 ? RestrictEntries(folder, 1, failure) : (failure = errno, false);
  ::close(folder);
  if (!ok) return Fail(error, failure, native);
  Succeed(error);
  return true;
}

bool ClaimFolder(const WideString& path, FileError* error) noexcept {
  std::string native;
  if (!NativePath(path, native, error)) return false;
  struct stat info {};
  if (::lstat(native.c_str(), &info) != 0) return Fail(error, errno, native);
  // A link is refused even when it names a folder of ours: whoever made it may point it elsewhere.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return Fail(error, EACCES, native);
  Succeed(error);
  return true;
}

bool RemoveFolder(const WideString& path, FileError* error) noexcept {
  std::string native;
  if (!NativePath(path, native, error)) return false;
  if (FileFaultFires(FileStep::Remove, native)) return Fail(error, errno, native);
  if (::rmdir(native.c_str()) != 0) return Fail(error, errno, native);
  Succeed(error);
  return true;
}

bool ListFolder(const WideString& folder, std::size_t maxNames, std::vector<WideString>& names, FileError* error) {
  names.clear();
  std::string native;
  // The Windows side searches folder + separator + "*", which must fit the path buffer as well.
  if (!NativePath(folder + kPathSeparator + u'*', native, error)) return false;
  native.resize(native.size() - 2);
  if (FileFaultFires(FileStep::List, native)) return Fail(error, errno, native);
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) return Fail(error, errno, native + "/*");
  while (names.size() < maxNames) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    WideString name;
    if (FromUtf8(entry->d_name, name)) names.push_back(std::move(name));
  }
  ::closedir(dir);
  Succeed(error);
  return true;
}

}  // namespace tavrin
