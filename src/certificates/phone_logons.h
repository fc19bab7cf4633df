#pragma once
#include <cstddef>

#include "certificates/pinning_lock.h"
#include "platform/wide_text.h"

namespace tavrin {

// The accounts a pinned phone has logged on, kept in its folder beside its pinned certificate
// (devices/<uuid>/logons), so that what a phone has proven outlives LogonUI's process. No account
// name is kept: the file holds "TVL1", a random salt of its own and, per account, HMAC-SHA-256
// under the PC's logon secret (devices/logons.key, 32 random bytes made at the first note) of the
// salt and the name's UTF-16LE text. A file that is not of this form proves nothing, and the next
// note replaces it. Both files are replaced whole by draft and rename.
inline constexpr char16_t kPhoneLogonsFileName[] = u"logons";
inline constexpr char16_t kLogonSecretFileName[] = u"logons.key";
// Beyond it the account noted first is dropped.
inline constexpr std::size_t kLoggedOnAccountsKept = 32;

// Whether the phone whose folder is phoneFolder has logged account on.
bool HasLoggedOn(const WideString& devicesFolder, const WideString& phoneFolder, const WideString& account)
    TAVRIN_REQUIRES(PinningLock());

// Adds account to the phone's logons (making the PC's secret when there is none). False when it
// could not be kept.
bool NoteLoggedOn(const WideString& devicesFolder, const WideString& phoneFolder, const WideString& account)
    TAVRIN_REQUIRES(PinningLock());

}  // namespace tavrin
