#pragma once
// The host's stand-in for CredPackAuthenticationBufferW
// (https://learn.microsoft.com/windows/win32/api/wincred/nf-wincred-credpackauthenticationbufferw),
// which Wine 8 does not implement (every call returns ERROR_CALL_NOT_IMPLEMENTED's number as its
// result): the module packs a non-local user's logon with it. The stand-in's buffer is the host's
// own, marked plainly: kHostStandInPackMarker, then the flags and the two texts' lengths (32-bit
// little-endian), then the qualified user name and the password in UTF-16LE, the password protected
// by the host's protection stand-in when CRED_PACK_PROTECTED_CREDENTIALS asks for it. Only this host
// reads it back (ReadHostStandInPack).
#include <cstddef>

#include "platform/wide_text.h"
#include "platform/winapi/logon_api.h"
#include "platform/winapi/windows_types.h"

namespace tavrin::logonui {

inline constexpr char kHostStandInPackMarker[] = "tavrin-logonui-stand-in-pack";

// Sizes in bytes; without a buffer, or with one smaller than needed, FALSE with
// ERROR_INSUFFICIENT_BUFFER and the size needed in *pcbPackedCredentials.
BOOL WINAPI HostStandInCredPackAuthenticationBufferW(DWORD dwFlags, LPWSTR pszUserName, LPWSTR pszPassword,
                                                     PBYTE pPackedCredentials, DWORD* pcbPackedCredentials);

// The qualified user name and the (protected) password of a buffer the stand-in packed; false for
// any other buffer. Every read stays within size.
bool ReadHostStandInPack(const BYTE* buffer, std::size_t size, WideString& userName, WideString& password);

}  // namespace tavrin::logonui
