#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace tavrin {

bool RandomBytes(void* buffer, std::size_t n) noexcept {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::getrandom(bytes + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace tavrin
