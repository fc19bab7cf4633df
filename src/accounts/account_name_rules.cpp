#include "accounts/account_name_rules.h"

namespace tavrin {

bool IsAllowedAccountName(std::u16string_view name) noexcept {
  for (const char16_t unit : name) {
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return false;
  }
  return true;
}

}  // namespace tavrin
