#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tavrin {

// Wide texts travel and are kept as UTF-16LE: each unit as two bytes, the low one first, without
// byte-order mark or terminator.

// Writes the units of text to out, which holds 2 * text.size() bytes.
inline void EncodeUtf16Le(std::u16string_view text, unsigned char* out) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
  }
}

// The bytes of a text that is no secret (a secret goes to a buffer of its own, above).
inline std::string EncodeUtf16Le(std::u16string_view text) {
  std::string bytes(2 * text.size(), '\0');
  EncodeUtf16Le(text, reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

// Reads units units from bytes, which holds 2 * units bytes, to out.
inline void DecodeUtf16Le(const unsigned char* bytes, std::size_t units, char16_t* out) noexcept {
  for (std::size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

// The units of a text that is no secret; an odd last byte is left out.
inline std::u16string DecodeUtf16Le(std::span<const unsigned char> bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  DecodeUtf16Le(bytes.data(), text.size(), text.data());
  return text;
}

}  // namespace tavrin
