#pragma once
#include <string>
#include <string_view>

#include "windows_passwords.h"

namespace tavrin::logonui {

// The NTSTATUS values LsaLogonUser answers a refused interactive logon with, beside
// kStatusLogonFailure and kStatusWrongPassword: an account restriction names its reason in the
// substatus (STATUS_PASSWORD_EXPIRED, STATUS_ACCOUNT_DISABLED, ...), as LsaLogonUser's
// documentation says; the numbers are those of [MS-ERREF] 2.3.1, "NTSTATUS Values".
inline constexpr NTSTATUS kStatusAccountRestriction = static_cast<NTSTATUS>(0xC000006EU);
inline constexpr NTSTATUS kStatusPasswordExpired = static_cast<NTSTATUS>(0xC0000071U);
inline constexpr NTSTATUS kStatusAccountDisabled = static_cast<NTSTATUS>(0xC0000072U);
inline constexpr NTSTATUS kStatusAccountLockedOut = static_cast<NTSTATUS>(0xC0000234U);

// --logon-fails's text: a name of a common failure (wrong-password, account-locked,
// account-disabled, password-expired) or STATUS[/SUBSTATUS] in hexadecimal (an optional 0x, a
// failure status, substatus 0 when left out). False with error for anything else, or a status
// that is no failure.
bool ParseLogonFailure(const std::string& text, LogonVerdict& out, std::string& error);

// What a failure means, in words: "the Windows password is wrong", "the account is locked out", ...
std::string LogonFailureWords(const LogonVerdict& verdict);

// The name of a status this file or windows_passwords.h defines ("STATUS_ACCOUNT_LOCKED_OUT"), or
// an empty view.
std::string_view LogonStatusName(NTSTATUS status);

}  // namespace tavrin::logonui
