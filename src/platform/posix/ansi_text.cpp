#include "platform/ansi_text.h"

namespace tavrin {

namespace {

// ISO 8859-1: each of U+0001 to U+00FF is one byte of the same value.
constexpr unsigned kStandInCodePage = 28591;
constexpr char kDefaultCharacter = '?';

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

unsigned AnsiCodePage() noexcept { return kStandInCodePage; }

AnsiText ToAnsiText(const WideString& text, std::size_t maxBytes) noexcept {
  AnsiText out;
  try {
    for (std::size_t i = 0; i < text.size() && text[i] != 0;) {
      // A surrogate pair is one character, and becomes one default character.
      const std::size_t units = IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
      if (out.bytes.size() == maxBytes) {
        out.shortened = true;
        break;
      }
      const char16_t unit = text[i];
      if (units == 1 && unit <= 0xFF) {
        out.bytes.push_back(static_cast<char>(unit));
      } else {
        out.bytes.push_back(kDefaultCharacter);
        out.replaced = true;
      }
      i += units;
    }
  } catch (...) {
    return AnsiText{};
  }
  return out;
}

WideString FromAnsiText(const std::string& bytes) {
  WideString text;
  for (const char byte : bytes) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  return text;
}

}  // namespace tavrin
