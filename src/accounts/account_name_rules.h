#pragma once
#include <span>
#include <string_view>

namespace tavrin {

// Whether a name may name an account, so that one name means one account and never an empty half:
// - no control character (U+0000 to U+001F, U+007F and U+0080 to U+009F): Windows reads a name only
//   to its first U+0000, and the others are no part of any account name;
// - a user part: "DOMAIN\user" (split at the first backslash) has one after the backslash, and a
//   name without a backslash is not empty. "\user" has an empty domain: the computer's own account,
//   as ".\user";
// - a user principal name (a name without a backslash holding '@') neither starts nor ends with '@',
//   so it has both a user and a domain part.
bool IsAllowedAccountName(std::u16string_view name) noexcept;

// Whether a password, as UTF-16LE bytes, may be stored and handed over: no whole unit of it is
// U+0000. Windows reads a password only to its first U+0000, so such a password would sign in with
// its first part only. Read in place: the password is never copied.
bool IsAllowedPassword(std::span<const unsigned char> utf16le) noexcept;

}  // namespace tavrin
