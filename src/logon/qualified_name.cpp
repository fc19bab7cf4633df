#include "logon/qualified_name.h"

#include <algorithm>

#include "platform/com/com_api.h"
#include "platform/com/windows_text.h"

namespace tavrin {

namespace {

PWSTR CopyChars(PCWSTR text, std::size_t chars) {
  auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((chars + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  std::copy_n(text, chars, copy);
  copy[chars] = 0;
  return copy;
}

}  // namespace

HRESULT SplitQualifiedName(PCWSTR qualifiedName, PWSTR* domain, PWSTR* userName) {
  if (domain != nullptr) *domain = nullptr;
  if (userName != nullptr) *userName = nullptr;
  if (qualifiedName == nullptr || domain == nullptr || userName == nullptr) return E_INVALIDARG;

  const std::size_t length = WindowsTextLength(qualifiedName);
  const PCWSTR end = qualifiedName + length;
  const PCWSTR separator = std::find(qualifiedName, end, static_cast<WCHAR>('\\'));
  if (separator == end) return E_UNEXPECTED;

  const auto domainChars = static_cast<std::size_t>(separator - qualifiedName);
  PWSTR domainCopy = CopyChars(qualifiedName, domainChars);
  PWSTR userCopy = domainCopy == nullptr ? nullptr : CopyChars(separator + 1, length - domainChars - 1);
  if (userCopy == nullptr) {
    CoTaskMemFree(domainCopy);
    return E_OUTOFMEMORY;
  }
  *domain = domainCopy;
  *userName = userCopy;
  return S_OK;
}

}  // namespace tavrin
