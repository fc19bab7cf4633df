#pragma once
// Property keys that identify the properties of a Windows user which the credential-provider
// framework hands out (ICredentialProviderUser::GetStringValue). The Windows build takes
// PROPERTYKEY and PROPVARIANT from the system headers; the keys themselves are declared here on both
// builds, as mingw-w64 has none of the identity keys.
#include "platform/winapi/windows_types.h"

#if defined(_WIN32)

#include <propidl.h>
#include <propkeydef.h>
#include <wtypes.h>

#else

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
  friend constexpr bool operator==(const PROPERTYKEY&, const PROPERTYKEY&) = default;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

// Only passed by pointer (ICredentialProviderUser::GetValue); nothing here reads one.
struct PROPVARIANT;

#endif  // _WIN32

// {C4322503-78CA-49C6-9ACC-A68E2AFD7B6B}, 100: the user name.
inline constexpr PROPERTYKEY PKEY_Identity_UserName = {
    {0xC4322503, 0x78CA, 0x49C6, {0x9A, 0xCC, 0xA6, 0x8E, 0x2A, 0xFD, 0x7B, 0x6B}}, 100};
// {7D683FC9-D155-45A8-BB1F-89D19BCB792F}, 100: the friendly name.
inline constexpr PROPERTYKEY PKEY_Identity_DisplayName = {
    {0x7D683FC9, 0xD155, 0x45A8, {0xBB, 0x1F, 0x89, 0xD1, 0x9B, 0xCB, 0x79, 0x2F}}, 100};
// {DA520E51-F4E9-4739-AC82-02E0A95C9030}, 100: domain, backslash, user name (as packed for logon).
inline constexpr PROPERTYKEY PKEY_Identity_QualifiedUserName = {
    {0xDA520E51, 0xF4E9, 0x4739, {0xAC, 0x82, 0x02, 0xE0, 0xA9, 0x5C, 0x90, 0x30}}, 100};

namespace tavrin {

// Same format identifier and property id (the Windows build's PROPERTYKEY has no operator==).
inline bool SamePropertyKey(REFPROPERTYKEY a, REFPROPERTYKEY b) {
  return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid;
}

}  // namespace tavrin

static_assert(sizeof(PROPERTYKEY) == 20);
