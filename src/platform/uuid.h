#pragma once
#include <cstddef>
#include <span>

namespace tavrin {

inline constexpr std::size_t kUuidTextLength = 36;

// A fresh UUID in its canonical text form (UuidCreate + UuidToStringA): 36 characters, lowercase
// hexadecimal digits in groups of 8-4-4-4-12 separated by hyphens, then a terminating zero. A local
// only UUID (RPC_S_UUID_LOCAL_ONLY) counts as success. The text may serve as a secret, so it goes
// straight into the caller's buffer and no copy is left behind. False when no UUID could be made.
bool CreateUuidText(std::span<char, kUuidTextLength + 1> text) noexcept;

}  // namespace tavrin
