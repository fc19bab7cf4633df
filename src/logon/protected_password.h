#pragma once
#include "platform/winapi/windows_types.h"

namespace tavrin {

// A CoTaskMemAlloc copy of a password in the form a logon serialization carries: protected with
// CredProtectW (not as self) unless CredIsProtectedW says it already is, in which case it is a plain
// copy. A null or empty password gives a copy of the empty text. The out is cleared first and set
// only on success. Failures: CredProtectW's size query succeeding gives E_UNEXPECTED; its failing
// with another error than ERROR_INSUFFICIENT_BUFFER, or with a needed size of 0, gives that error as
// an HRESULT; a failed allocation E_OUTOFMEMORY; a failing second CredProtectW its error as an
// HRESULT. The working copies of the password are wiped before they are freed.
HRESULT CopyPasswordProtected(PCWSTR password, PWSTR* protectedPassword);

}  // namespace tavrin
