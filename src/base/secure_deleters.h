#pragma once
#include <cstddef>

#include "platform/secure_wipe.h"

namespace tavrin {

// Deleters for shared buffers that hold secrets or message fields. They carry the buffer's length
// and wipe that many bytes before the memory goes back, when the last owner lets go.
// Stored is what was allocated: `new Stored` for SecureDeleter, `new Stored[]` for the array form.
template <typename Stored = unsigned char>
struct SecureDeleter {
  std::size_t length = 0;
  template <typename Viewed>
  void operator()(Viewed* p) const noexcept {
    SecureWipe(p, length);
    delete reinterpret_cast<Stored*>(p);
  }
};

template <typename Stored = unsigned char>
struct SecureArrayDeleter {
  std::size_t length = 0;
  template <typename Viewed>
  void operator()(Viewed* p) const noexcept {
    SecureWipe(p, length);
    delete[] reinterpret_cast<Stored*>(p);
  }
};

}  // namespace tavrin
