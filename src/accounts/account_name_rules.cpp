#include "accounts/account_name_rules.h"

#include "base/qualified_name.h"

namespace tavrin {

namespace {

bool HoldsControlCharacter(std::u16string_view name) noexcept {
  for (const char16_t unit : name) {
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

bool IsAllowedAccountName(std::u16string_view name) noexcept {
  if (HoldsControlCharacter(name)) return false;
  const QualifiedName parts = SplitQualifiedName(name);
  if (parts.userName.empty()) return false;
  if (!parts.domain && parts.userName.find(u'@') != std::u16string_view::npos) {
    return parts.userName.front() != u'@' && parts.userName.back() != u'@';
  }
  return true;
}

bool IsAllowedPassword(std::span<const unsigned char> utf16le) noexcept {
  for (std::size_t at = 0; at + 1 < utf16le.size(); at += 2) {
    if (utf16le[at] == 0 && utf16le[at + 1] == 0) return false;
  }
  return true;
}

}  // namespace tavrin
