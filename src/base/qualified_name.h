#pragma once
#include <optional>
#include <string_view>

#include "platform/winapi/windows_types.h"

namespace tavrin {

// An account name as a phone or LogonUI gives it ("CORP\bob", or "bob" without a domain), as views
// into the caller's text.
struct QualifiedName {
  std::optional<std::u16string_view> domain;
  std::u16string_view userName;
};

// Splits at the first backslash: the domain before it, the user name after it (keeping any later
// backslash). A name without a backslash has no domain.
inline QualifiedName SplitQualifiedName(std::u16string_view name) noexcept {
  const std::size_t separator = name.find(u'\\');
  if (separator == std::u16string_view::npos) return QualifiedName{std::nullopt, name};
  return QualifiedName{name.substr(0, separator), name.substr(separator + 1)};
}

// The same split into two CoTaskMemAlloc texts, as LogonUI's serialization takes them. Both outs
// are cleared first and are set only on success. No backslash gives E_UNEXPECTED, a failed
// allocation E_OUTOFMEMORY, a null text or out E_INVALIDARG.
HRESULT SplitQualifiedName(PCWSTR qualifiedName, PWSTR* domain, PWSTR* userName);

}  // namespace tavrin
