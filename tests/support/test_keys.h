#pragma once
#include <array>
#include <random>

namespace tavrin::testing {

// A phone's 32-byte record key, distinct for every seed and the same on every run.
using KeyBytes = std::array<unsigned char, 32>;

inline KeyBytes MakeKey(unsigned seed) {
  std::mt19937 bits(seed);
  KeyBytes key{};
  for (unsigned char& byte : key) byte = static_cast<unsigned char>(bits());
  return key;
}

}  // namespace tavrin::testing
