#pragma once
#include <cstddef>

namespace tavrin {

// Overwrites n bytes at p with zeros in a way the optimiser may not drop. Every buffer that held a
// password, key, key password, decrypted record or message field goes through here before release.
void SecureWipe(void* p, std::size_t n) noexcept;

}  // namespace tavrin
