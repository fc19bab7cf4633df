#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavrin {

const char16_t kPathSeparator = u'/';

bool PathExists(const WideString& path) noexcept {
  if (path.empty()) return false;
  struct stat info {};
  return ::stat(ToUtf8(path).c_str(), &info) == 0;
}

bool AppendToFile(const std::string& utf8Path, const std::string& bytes) noexcept {
  const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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

}  // namespace tavrin
