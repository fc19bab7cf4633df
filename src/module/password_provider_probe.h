#pragma once
#include "platform/winapi/windows_types.h"

namespace tavrin {

// Creates Windows' own password credential provider once and releases it at once: the provider is
// only offered where one exists. CLSID_PasswordCredentialProvider first; when that class is not
// registered (REGDB_E_CLASSNOTREG), CLSID_V1PasswordCredentialProvider once. The (last) call's
// failure is the result.
HRESULT ProbePasswordProvider() noexcept;

}  // namespace tavrin
