#include "platform/wide_text.h"

#include <cstdint>

#include "platform/secure_wipe.h"

namespace tavrin {

std::string ToUtf8(const WideString& text) {
  std::string out;
  // Room for the longest encoding up front: a reallocation would leave a copy of a password in
  // freed memory.
  out.reserve(text.size() * 3);
  for (char16_t unit : text) {
    const auto c = static_cast<std::uint32_t>(unit);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

// Text that may be a password, wiped whenever it is dropped half-converted.
struct WipedOnFailure {
  WideString& text;
  bool kept = false;
  ~WipedOnFailure() {
    if (!kept) SecureWipe(text.data(), text.size() * sizeof(char16_t));
  }
};

}  // namespace

bool FromUtf8(const std::string& text, WideString& out) {
  out.clear();
  WideString result;
  // UTF-16 never needs more units than UTF-8 has bytes, so the text is never reallocated.
  result.reserve(text.size());
  WipedOnFailure guard{result};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    std::uint32_t code = 0;
    std::size_t extra = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F, extra = 1, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F, extra = 2, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07, extra = 3, minimum = 0x10000;
    } else {
      return false;
    }
    if (extra > size - i - 1) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code >= 0x10000) {
      code -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(code));
    }
    i += extra + 1;
  }
  guard.kept = true;
  out = std::move(result);
  return true;
}

WideString WidenAscii(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

}  // namespace tavrin
