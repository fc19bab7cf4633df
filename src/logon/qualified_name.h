#pragma once
#include "platform/winapi/windows_types.h"

namespace tavrin {

// Splits a qualified account name ("CORP\bob") at its first backslash into two CoTaskMemAlloc
// texts: the domain before it and the user name after it (which keeps any later backslash). Both
// outs are cleared first and are set only on success. No backslash gives E_UNEXPECTED, a failed
// allocation E_OUTOFMEMORY, a null text or out E_INVALIDARG.
HRESULT SplitQualifiedName(PCWSTR qualifiedName, PWSTR* domain, PWSTR* userName);

}  // namespace tavrin
