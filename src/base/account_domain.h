#pragma once
#include <optional>
#include <string_view>

#include "platform/wide_text.h"

namespace tavrin {

// The domain a handed-over account is packed under when it matched no LogonUI user, so that the
// tile's logon and the account's back-off key name one account: the phone's domain as given ("."
// meaning this computer); none for a user principal name ("bob@corp.com" names its own domain);
// for a bare name, the domain Windows finds it in (LookupAccountDomain). Nullopt stands for this
// computer's account. userName and domain are read to their first U+0000, as Windows reads them.
std::optional<WideString> AccountDomain(std::u16string_view userName, std::optional<std::u16string_view> domain);

}  // namespace tavrin
