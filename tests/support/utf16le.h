#pragma once
#include <span>
#include <string>
#include <vector>

namespace tavrin::testing {

// Account names, passwords and record texts as the phone sends and the store keeps them.
inline std::vector<unsigned char> Utf16Le(const std::u16string& text) {
  std::vector<unsigned char> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  return bytes;
}

inline std::u16string FromUtf16Le(std::span<const unsigned char> bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return text;
}

// A UTF-16LE text that converts to the byte views the store takes.
struct Le {
  explicit Le(const std::u16string& text) : bytes(Utf16Le(text)) {}
  operator std::span<const unsigned char>() const { return {bytes.data(), bytes.size()}; }
  std::vector<unsigned char> bytes;
};

}  // namespace tavrin::testing
