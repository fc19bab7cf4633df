#pragma once
// The two ways a tile's account becomes the serialization LogonUI hands to Windows. On success the
// serialization holds a CoTaskMemAlloc buffer (the caller's from then on), the Negotiate package and
// the provider's class identifier. On failure it is left empty: a buffer already placed is wiped
// and freed again, as LogonUI frees only what comes with a finished credential.
#include "platform/com/credential_provider.h"
#include "platform/winapi/windows_types.h"

namespace tavrin {

// What a tile knows of the account it packs for a local logon.
struct LogonAccountTexts {
  PWSTR accountDomain = nullptr;       // a handed-over account's domain, or null
  PWSTR accountUserName = nullptr;     // a handed-over account's user name, or null
  PCWSTR qualifiedUserName = nullptr;  // a Windows user's "domain\user", or null
};

// A packed KERB_INTERACTIVE_UNLOCK_LOGON of this build's layout: MessageType 7 on the unlock screen,
// 2 on the logon screen; the password protected (CopyPasswordProtected). Domain and user name are
// the halves of the qualified name (SplitQualifiedName) for a Windows user, else the account's user
// name under the domain AccountDomain gives it: the account's own ("." the computer's), none for a
// UPN, the domain Windows finds a bare name in, else the computer name. Afterwards an account's
// texts are overwritten with zeros in place, so they read empty.
HRESULT SerializeInteractiveLogon(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, const LogonAccountTexts& account,
                                  PCWSTR password,
                                  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& serialization) noexcept;

// The buffer CredPackAuthenticationBufferW makes of a Windows user that is not a local account,
// with protected and identity-provider credentials. The size query must fail with
// ERROR_INSUFFICIENT_BUFFER (else E_UNEXPECTED); a failing second call gives its error. A tile
// without a qualified user name (the idle tile) has nothing to pack: E_UNEXPECTED, nothing called.
// A null password is packed as the empty text.
HRESULT SerializePackedCredentials(PWSTR qualifiedUserName, PWSTR password,
                                   CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& serialization) noexcept;

}  // namespace tavrin
