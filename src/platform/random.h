#pragma once
#include <cstddef>

namespace tavrin {

// Fills buffer with n bytes from the platform's cryptographic random source (BCryptGenRandom with
// the system-preferred generator on Windows). False when the source fails; buffer is then not to
// be used.
bool RandomBytes(void* buffer, std::size_t n) noexcept;

}  // namespace tavrin
