#include "handoff/packed_account.h"

#include "base/account_domain.h"

namespace tavrin {

namespace {

// The text up to its first U+0000, as a Windows call reads it.
std::u16string_view AsTerminated(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

// Windows compares account names without regard to case: "Bob" and "bob" are one account.
WideString Folded(std::u16string_view text) {
  WideString folded(text);
  for (char16_t& unit : folded) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return folded;
}

WideString Qualified(std::u16string_view domain, std::u16string_view userName) {
  WideString name = Folded(AsTerminated(domain));
  name += u'\\';
  name += Folded(AsTerminated(userName));
  return name;
}

}  // namespace

WideString PackedAccount(std::u16string_view userName, std::optional<std::u16string_view> domain,
                         const std::vector<LogonUiUser>& users, std::u16string_view computerName) {
  // The provider matches the name as the phone sent it, exactly and with case.
  if (!domain) {
    for (const LogonUiUser& user : users) {
      if (user.userName == userName || user.displayName == userName) {
        return Folded(AsTerminated(user.qualifiedUserName));
      }
    }
  }
  const std::optional<WideString> packedDomain = AccountDomain(userName, domain);
  const std::u16string_view packed = packedDomain ? std::u16string_view(*packedDomain) : computerName;
  if (packed.empty()) return Folded(AsTerminated(userName));
  return Qualified(packed, userName);
}

}  // namespace tavrin
