#pragma once
// The KERB_INTERACTIVE_UNLOCK_LOGON that a serialization for the Negotiate package carries, packed
// into one buffer: the header, whose three counted strings hold offsets from the buffer's start
// instead of addresses, then the domain, user name and password characters back to back (UTF-16LE,
// no terminators, no padding). The header's layout is the structure's layout for the pointer size
// of the process that unpacks it; both are written here, so both can be checked on any build.
#include <cstddef>

#include "platform/com/credential_provider.h"
#include "platform/winapi/kerberos_logon.h"
#include "platform/winapi/windows_types.h"

namespace tavrin {

enum class LogonLayout {
  Bits32,  // 36-byte header: counted strings of 8 bytes, 4-byte offsets
  Bits64,  // 64-byte header: counted strings of 16 bytes, 8-byte offsets, padding after MessageType
};

// The module packs the layout of its own build.
inline constexpr LogonLayout kNativeLogonLayout = sizeof(void*) == 8 ? LogonLayout::Bits64 : LogonLayout::Bits32;

std::size_t UnlockLogonHeaderSize(LogonLayout layout);

// Fills a logon for the three texts (MakeUnicodeString of each, in order; the first failure ends the
// build) with MessageType 7 (KerbWorkstationUnlockLogon) on the unlock screen and 2
// (KerbInteractiveLogon) on the logon screen; any other scenario gives E_INVALIDARG. LogonId is 0.
// The logon points at the texts, which must outlive it.
HRESULT BuildUnlockLogon(PCWSTR domain, PCWSTR userName, PCWSTR protectedPassword,
                         CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, KERB_INTERACTIVE_UNLOCK_LOGON* logon);

// Packs a logon into a new CoTaskMemAlloc buffer of exactly the header size plus the three byte
// lengths, owned by the caller. Each MaximumLength is packed equal to its Length. The outs are
// cleared first; E_OUTOFMEMORY when the allocation fails, E_INVALIDARG for a null out or a counted
// string with a length but no text.
HRESULT PackUnlockLogon(const KERB_INTERACTIVE_UNLOCK_LOGON& logon, LogonLayout layout, BYTE** buffer, DWORD* size);

}  // namespace tavrin
