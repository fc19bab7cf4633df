#pragma once
#include <cstddef>

#include "certificates/phone_tags.h"

namespace tavrin {

// The accounts a pinned phone has logged on, kept in its folder beside its pinned certificate
// (devices/<uuid>/logons, a PhoneTagFile of magic "TVL1" over each name's UTF-16LE text), so that
// what a phone has proven outlives LogonUI's process. No account name is kept.
inline constexpr char16_t kPhoneLogonsFileName[] = u"logons";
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
