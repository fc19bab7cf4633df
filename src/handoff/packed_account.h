#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "platform/wide_text.h"

namespace tavrin {

// A user LogonUI shows, as the provider matches a handed-over name against it.
struct LogonUiUser {
  WideString userName;
  WideString displayName;
  WideString qualifiedUserName;  // "domain\user", what the tile packs for this user
};

// The account the tile packs for a handed-over name, in the one spelling under which its logons are
// counted: a name with a domain is that domain's account ("." this computer's); one without is the
// LogonUI user whose user or display name it is exactly, else the account AccountDomain resolves
// (a UPN alone, a bare name in the domain Windows finds it in), else the computer's account of that
// name (computerName, or no domain when it is empty). The packed texts end at their first U+0000,
// as the Windows calls read them, and ASCII letters are folded to lower case, as Windows compares
// account names.
WideString PackedAccount(std::u16string_view userName, std::optional<std::u16string_view> domain,
                         const std::vector<LogonUiUser>& users, std::u16string_view computerName);

}  // namespace tavrin
