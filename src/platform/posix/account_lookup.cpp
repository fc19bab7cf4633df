#include "platform/account_lookup.h"

#include "platform/posix/standin/standin.h"

namespace tavrin {

std::optional<WideString> LookupAccountDomain(std::u16string_view userName) noexcept {
  try {
    return standin::AccountDomainOf(WideString(userName));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tavrin
