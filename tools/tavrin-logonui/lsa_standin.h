#pragma once
// The host's stand-in for LsaLookupAuthenticationPackage
// (https://learn.microsoft.com/windows/win32/api/ntsecapi/nf-ntsecapi-lsalookupauthenticationpackage)
// on a system whose LSA has no Negotiate package (Wine's knows Kerberos alone): it asks the system
// first and answers only where the system has no answer for "Negotiate", with the number the Linux
// stand-in runtime gives it. No LSA ever sees that number: the host answers the logon itself.
#include "platform/winapi/kerberos_logon.h"
#include "platform/winapi/windows_types.h"

namespace tavrin::logonui {

inline constexpr ULONG kStandInNegotiatePackage = 2;

using LookupAuthenticationPackageFunction = NTSTATUS(NTAPI*)(HANDLE, PLSA_STRING, PULONG);

// The system's own call, asked first; null until set (then only the stand-in's answer is given).
void SetSystemLookupAuthenticationPackage(LookupAuthenticationPackageFunction system);

NTSTATUS NTAPI HostStandInLsaLookupAuthenticationPackage(HANDLE LsaHandle, PLSA_STRING PackageName,
                                                         PULONG AuthenticationPackage);

}  // namespace tavrin::logonui
