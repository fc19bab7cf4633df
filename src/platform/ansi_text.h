#pragma once
#include <cstddef>
#include <string>

#include "platform/wide_text.h"

namespace tavrin {

// Text in the system's ANSI code page, as a phone receives the computer name.
struct AnsiText {
  std::string bytes;
  // A character the code page has no form for became the code page's default character.
  bool replaced = false;
  // The text went on past maxBytes (or past a character that would not have fitted whole).
  bool shortened = false;
};

// The ANSI code page's number: GetACP on Windows; the stand-in's is ISO 8859-1 (28591), where
// U+0001 to U+00FF are the byte of the same value and every other character has no form.
unsigned AnsiCodePage() noexcept;

// Converts text up to its first zero unit, character by character, into at most maxBytes bytes of
// the ANSI code page: a character without a form becomes the default character ('?' in every
// Windows ANSI code page), never a best-fit look-alike, and a character whose bytes would not fit
// whole ends the text, so no multi-byte character is ever cut. Windows: WideCharToMultiByte with
// CP_ACP and WC_NO_BEST_FIT_CHARS. Empty bytes when memory runs out.
AnsiText ToAnsiText(const WideString& text, std::size_t maxBytes) noexcept;

// What ANSI bytes stand for (MultiByteToWideChar with CP_ACP), to show the text a phone sees.
WideString FromAnsiText(const std::string& bytes);

}  // namespace tavrin
