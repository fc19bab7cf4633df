#pragma once
#include <string>

namespace tavrin {

// Windows wide text is UTF-16. Portable code keeps it as char16_t, because wchar_t is 32 bits on
// Linux; the Windows side of the seam views the same memory as wchar_t.
using WideString = std::u16string;

// Each 16-bit unit is taken as one code point, as the Windows conversions of the C runtime do, so a
// lone surrogate still converts (to its three-byte form) instead of failing.
std::string ToUtf8(const WideString& text);

// Fails (returns false, leaves out empty) on bytes that are not well-formed UTF-8. Code points above
// U+FFFF become surrogate pairs.
bool FromUtf8(const std::string& text, WideString& out);

// For literals and ASCII texts built by the module itself.
WideString WidenAscii(const std::string& ascii);

}  // namespace tavrin
