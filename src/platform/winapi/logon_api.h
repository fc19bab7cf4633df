#pragma once
// The logon helpers a credential serialization needs: the LSA lookup of an authentication package,
// password protection and credential packing. Windows: secur32, advapi32 and credui. Linux: the
// stand-in runtime (Negotiate has a fixed package number there, and protected text is sealed under
// a per-process key, so only the process that protected a text can unprotect it).
#include "platform/winapi/kerberos_logon.h"
#include "platform/winapi/system_api.h"  // GetLastError carries these calls' errors
#include "platform/winapi/windows_types.h"

#if defined(_WIN32)

#include <ntsecapi.h>
#include <wincred.h>

#else

enum CRED_PROTECTION_TYPE {
  CredUnprotected = 0,
  CredUserProtection = 1,
  CredTrustedProtection = 2,
  CredForSystemProtection = 3,
};

extern "C" {

TAVRIN_WINAPI_EXPORT NTSTATUS NTAPI LsaConnectUntrusted(PHANDLE LsaHandle);
TAVRIN_WINAPI_EXPORT NTSTATUS NTAPI LsaLookupAuthenticationPackage(HANDLE LsaHandle, PLSA_STRING PackageName,
                                                                   PULONG AuthenticationPackage);
TAVRIN_WINAPI_EXPORT NTSTATUS NTAPI LsaDeregisterLogonProcess(HANDLE LsaHandle);

// Whether a text is protected, and how.
TAVRIN_WINAPI_EXPORT BOOL WINAPI CredIsProtectedW(LPWSTR pszProtectedCredentials,
                                                  CRED_PROTECTION_TYPE* pProtectionType);
// Protects the first cchCredentials characters of pszCredentials. With no output buffer, or one
// smaller than *pcchMaxChars needs, it fails with ERROR_INSUFFICIENT_BUFFER and the needed size in
// characters (terminator included) in *pcchMaxChars.
TAVRIN_WINAPI_EXPORT BOOL WINAPI CredProtectW(BOOL fAsSelf, LPWSTR pszCredentials, DWORD cchCredentials,
                                              LPWSTR pszProtectedCredentials, DWORD* pcchMaxChars,
                                              CRED_PROTECTION_TYPE* ProtectionType);
TAVRIN_WINAPI_EXPORT BOOL WINAPI CredUnprotectW(BOOL fAsSelf, LPWSTR pszProtectedCredentials,
                                                DWORD cchProtectedCredentials, LPWSTR pszCredentials,
                                                DWORD* pcchMaxChars);
// Packs a user name and password into an authentication buffer. Without a buffer, or with one
// smaller than *pcbPackedCredentials needs, it fails with ERROR_INSUFFICIENT_BUFFER and the needed
// size in bytes in *pcbPackedCredentials.
TAVRIN_WINAPI_EXPORT BOOL WINAPI CredPackAuthenticationBufferW(DWORD dwFlags, LPWSTR pszUserName, LPWSTR pszPassword,
                                                               PBYTE pPackedCredentials, DWORD* pcbPackedCredentials);

}  // extern "C"

#endif  // _WIN32

// CredPackAuthenticationBufferW flags (not every mingw-w64 wincred.h has them).
#ifndef CRED_PACK_PROTECTED_CREDENTIALS
#define CRED_PACK_PROTECTED_CREDENTIALS 0x1
#endif
#ifndef CRED_PACK_WOW_BUFFER
#define CRED_PACK_WOW_BUFFER 0x2
#endif
#ifndef CRED_PACK_GENERIC_CREDENTIALS
#define CRED_PACK_GENERIC_CREDENTIALS 0x4
#endif
#ifndef CRED_PACK_ID_PROVIDER_CREDENTIALS
#define CRED_PACK_ID_PROVIDER_CREDENTIALS 0x8
#endif
