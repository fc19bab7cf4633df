#pragma once
#include <span>

namespace tavrin {

// A phone's 32-byte AES-256 key.
using RecordKey = std::span<const unsigned char, 32>;

}  // namespace tavrin
