#pragma once
#include <optional>
#include <string_view>

#include "platform/wide_text.h"

namespace tavrin {

// The domain of the user account a bare name (no domain) names, as Windows resolves it: the
// referenced domain of LookupAccountNameW on this computer, which is the computer's name for a local
// account and the domain's for a domain account. Nullopt when the name names no user account (not
// found, a group or alias) or the lookup fails. Linux: the stand-in runtime's table, which tests set.
std::optional<WideString> LookupAccountDomain(std::u16string_view userName) noexcept;

}  // namespace tavrin
