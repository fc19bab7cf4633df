#pragma once
// Windows side only: views of the portable wide text as the wchar_t strings the W functions take.
#include <string>

#include "platform/wide_text.h"

namespace tavrin::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

// The same UTF-16 units, viewed as wchar_t for a W function. Valid while text lives unchanged.
inline const wchar_t* AsWide(const WideString& text) noexcept { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// True when text holds a zero unit: a W function would stop there and act on a shorter path.
inline bool HasEmbeddedZero(const WideString& text) noexcept { return text.find(u'\0') != WideString::npos; }

// A UTF-8 path as UTF-16 (MultiByteToWideChar). False, with out empty, for bytes that are not
// well-formed UTF-8, for a zero byte inside the path, and for the empty path.
bool WidePathFromUtf8(const std::string& utf8Path, WideString& out) noexcept;

}  // namespace tavrin::win32
