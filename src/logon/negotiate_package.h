#pragma once
#include "platform/winapi/windows_types.h"

namespace tavrin {

// Looks up the authentication package number of "Negotiate" over an untrusted LSA connection,
// which is given back in every case. A failing connection or lookup gives its NT status in HRESULT
// form (HRESULT_FROM_NT) and leaves *package unchanged; a null out gives E_INVALIDARG.
HRESULT FindNegotiatePackage(ULONG* package);

}  // namespace tavrin
