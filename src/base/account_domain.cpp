#include "base/account_domain.h"

#include "platform/account_lookup.h"

namespace tavrin {

namespace {

std::u16string_view AsTerminated(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

}  // namespace

std::optional<WideString> AccountDomain(std::u16string_view userName, std::optional<std::u16string_view> domain) {
  if (domain) {
    const std::u16string_view given = AsTerminated(*domain);
    if (given == u".") return std::nullopt;
    return WideString(given);
  }
  const std::u16string_view name = AsTerminated(userName);
  // Windows takes a UPN with an empty domain and finds the account by the part after the '@'.
  if (name.find(u'@') != std::u16string_view::npos) return WideString();
  return LookupAccountDomain(name);
}

}  // namespace tavrin
