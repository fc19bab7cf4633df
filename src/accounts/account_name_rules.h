#pragma once
#include <string_view>

namespace tavrin {

// Whether a name may name an account: it holds no control character (U+0000 to U+001F, U+007F and
// U+0080 to U+009F). Windows reads a name only to its first U+0000, and the others are no part of
// any account name, so without them one name means one account.
bool IsAllowedAccountName(std::u16string_view name) noexcept;

}  // namespace tavrin
