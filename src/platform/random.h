#pragma once
#include <cstddef>

namespace tavrin {

// Fills buffer with n bytes from the platform's cryptographic random source (BCryptGenRandom of the
// "RNG" provider on Windows, getrandom on Linux). False when the source fails; buffer is then not to
// be used.
bool RandomBytes(void* buffer, std::size_t n) noexcept;

}  // namespace tavrin
