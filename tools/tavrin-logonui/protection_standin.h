#pragma once
// The host's stand-in for Windows' password protection (CredIsProtectedW, CredProtectW and
// CredUnprotectW, https://learn.microsoft.com/windows/win32/api/wincred/nf-wincred-credprotectw),
// for a system that lacks it (Wine): the host points the module's imports of those calls here.
// A protected text is the plain marker kHostStandInPrefix followed by hex of an AES-256-GCM sealing
// under a key this process alone holds, so the serialization's bytes reveal no password and only
// this host can read it back. The calls keep Windows' contracts as the module and the host's
// serialization reader use them: sizes in characters with the terminator, ERROR_INSUFFICIENT_BUFFER
// with the size needed, CredUserProtection for a text protected here.
#include <cstddef>

#include "platform/winapi/logon_api.h"
#include "platform/winapi/windows_types.h"

namespace tavrin::logonui {

inline constexpr char16_t kHostStandInPrefix[] = u"@@tavrin-logonui-stand-in:";

// Whether the first length characters of text are in the stand-in's protected form.
bool IsHostStandInProtected(const char16_t* text, std::size_t length);

BOOL WINAPI HostStandInCredIsProtectedW(LPWSTR pszProtectedCredentials, CRED_PROTECTION_TYPE* pProtectionType);
// fAsSelf makes no difference: either way only this process can unprotect the text.
BOOL WINAPI HostStandInCredProtectW(BOOL fAsSelf, LPWSTR pszCredentials, DWORD cchCredentials,
                                    LPWSTR pszProtectedCredentials, DWORD* pcchMaxChars,
                                    CRED_PROTECTION_TYPE* ProtectionType);
// A text not in the stand-in's form fails with ERROR_INVALID_PARAMETER; one in the form that this
// process did not seal (or that was altered) with ERROR_INVALID_DATA.
BOOL WINAPI HostStandInCredUnprotectW(BOOL fAsSelf, LPWSTR pszProtectedCredentials, DWORD cchProtectedCredentials,
                                      LPWSTR pszCredentials, DWORD* pcchMaxChars);

}  // namespace tavrin::logonui
