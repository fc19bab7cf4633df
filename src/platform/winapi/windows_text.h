#pragma once
// Wide text at the COM surface. Windows' wide character is wchar_t on the Windows build and char16_t
// on Linux, both UTF-16 code units; these helpers let portable code hand `WideString` texts and
// wide literals to the surface without a cast at every call.
#include <cstddef>
#include <string>

#include "platform/wide_text.h"
#include "platform/winapi/windows_types.h"

#if defined(_WIN32)
#define TAVRIN_WIDE_LITERAL_(text) L##text
#else
#define TAVRIN_WIDE_LITERAL_(text) u##text
#endif
// A wide literal of the surface's character type: TAVRIN_WIDE("Tavrin") is a PCWSTR on both builds.
#define TAVRIN_WIDE(text) TAVRIN_WIDE_LITERAL_(text)

static_assert(sizeof(WCHAR) == sizeof(char16_t));

namespace tavrin {

inline PCWSTR AsWindowsText(const char16_t* text) noexcept { return reinterpret_cast<PCWSTR>(text); }
inline PWSTR AsWindowsText(char16_t* text) noexcept { return reinterpret_cast<PWSTR>(text); }
inline PCWSTR AsWindowsText(const WideString& text) noexcept { return AsWindowsText(text.c_str()); }

inline const char16_t* AsUtf16(PCWSTR text) noexcept { return reinterpret_cast<const char16_t*>(text); }

// Characters before the terminator; 0 for a null text.
inline std::size_t WindowsTextLength(PCWSTR text) noexcept {
  return text == nullptr ? 0 : std::char_traits<char16_t>::length(AsUtf16(text));
}

// A WideString copy of a surface text; a null text gives the empty text.
inline WideString ToWideString(PCWSTR text) {
  return text == nullptr ? WideString() : WideString(AsUtf16(text), WindowsTextLength(text));
}

}  // namespace tavrin
