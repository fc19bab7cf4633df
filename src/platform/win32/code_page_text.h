#pragma once
// Windows side only: the ANSI conversion for a code page named by number, so that a test can show
// the rule on a double-byte code page whatever the system's own is.
#include "platform/ansi_text.h"

namespace tavrin::win32 {

AnsiText ToCodePageText(unsigned codePage, const WideString& text, std::size_t maxBytes) noexcept;

}  // namespace tavrin::win32
