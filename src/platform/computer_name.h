#pragma once
#include <string>

#include "platform/wide_text.h"

namespace tavrin {

// The computer's NetBIOS name (GetComputerNameW; on Linux the stand-in runtime's), at most 15
// characters. False, with out empty, when it cannot be read; the thread's last error says why.
bool ReadComputerName(WideString& out) noexcept;

// The C runtime's default-locale wide-to-multibyte conversion (wcstombs_s) of at most maxChars
// characters: U+0001 to U+00FF become the byte of the same value; any character above U+00FF fails.
bool ToSingleByteText(const WideString& text, std::size_t maxChars, std::string& out) noexcept;

}  // namespace tavrin
