#pragma once
#include <cstddef>

#include "platform/winapi/kerberos_logon.h"
#include "platform/winapi/windows_types.h"

namespace tavrin {

// The longest text a counted string can describe: its byte length must fit 16 bits.
inline constexpr std::size_t kMaxUnicodeStringChars = 32767;

// Describes a text as a counted string: Length = MaximumLength = characters times 2, Buffer = the
// text itself (not copied; the text must outlive the counted string). A null text or out gives
// E_INVALIDARG; a text longer than kMaxUnicodeStringChars gives
// HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW) and leaves the out unchanged.
HRESULT MakeUnicodeString(PCWSTR text, UNICODE_STRING* counted);

}  // namespace tavrin
