#include "platform/ansi_text.h"

#include <windows.h>

#include "platform/win32/code_page_text.h"
#include "platform/win32/wide_path.h"

namespace tavrin {

namespace win32 {

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code page's default character (CPINFO.DefaultChar, one or two bytes), '?' when not given.
std::string DefaultCharacterOf(UINT codePage) {
  CPINFO info{};
  if (!::GetCPInfo(codePage, &info) || info.DefaultChar[0] == 0) return "?";
  std::string bytes(1, static_cast<char>(info.DefaultChar[0]));
  if (info.DefaultChar[1] != 0) bytes.push_back(static_cast<char>(info.DefaultChar[1]));
  return bytes;
}

// One character's bytes; false when the code page has no form for it. UTF-8 (an ANSI code page
// Windows lets an administrator choose) takes neither WC_NO_BEST_FIT_CHARS nor the used-default
// flag, and fails on a lone surrogate instead.
bool CharacterForm(UINT codePage, const wchar_t* character, int units, std::string& bytes) {
  char buffer[8];
  const bool utf8 = codePage == CP_UTF8;
  BOOL usedDefault = FALSE;
  const int written = ::WideCharToMultiByte(codePage, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, character,
                                            units, buffer, sizeof buffer, nullptr, utf8 ? nullptr : &usedDefault);
  if (written <= 0 || usedDefault) return false;
  bytes.assign(buffer, static_cast<std::size_t>(written));
  return true;
}

}  // namespace

AnsiText ToCodePageText(unsigned codePage, const WideString& text, std::size_t maxBytes) noexcept {
  AnsiText out;
  try {
    const UINT page = codePage == CP_ACP ? ::GetACP() : codePage;
    const std::string defaultCharacter = DefaultCharacterOf(page);
    const wchar_t* units = AsWide(text);
    for (std::size_t i = 0; i < text.size() && text[i] != 0;) {
      // A surrogate pair is one character, and becomes one default character.
      const std::size_t count = IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
      std::string bytes;
      const bool converted = CharacterForm(page, units + i, static_cast<int>(count), bytes);
      if (!converted) bytes = defaultCharacter;
      // A character whose bytes do not fit whole ends the text: no multi-byte character is cut.
      if (out.bytes.size() + bytes.size() > maxBytes) {
        out.shortened = true;
        break;
      }
      out.bytes += bytes;
      out.replaced = out.replaced || !converted;
      i += count;
    }
  } catch (...) {
    return AnsiText{};
  }
  return out;
}

}  // namespace win32

unsigned AnsiCodePage() noexcept { return ::GetACP(); }

AnsiText ToAnsiText(const WideString& text, std::size_t maxBytes) noexcept {
  return win32::ToCodePageText(CP_ACP, text, maxBytes);
}

WideString FromAnsiText(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (size <= 0) return {};
  WideString text(static_cast<std::size_t>(size), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                        reinterpret_cast<wchar_t*>(text.data()), size);
  return text;
}

}  // namespace tavrin
