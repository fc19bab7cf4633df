#include "base/qualified_name.h"

#include <algorithm>

#include "platform/com/com_api.h"
#include "platform/winapi/windows_text.h"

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

  const QualifiedName split =
      SplitQualifiedName(std::u16string_view(AsUtf16(qualifiedName), WindowsTextLength(qualifiedName)));
  if (!split.domain) return E_UNEXPECTED;

  PWSTR domainCopy = CopyChars(AsWindowsText(split.domain->data()), split.domain->size());
  PWSTR userCopy =
      domainCopy == nullptr ? nullptr : CopyChars(AsWindowsText(split.userName.data()), split.userName.size());
  if (userCopy == nullptr) {
    CoTaskMemFree(domainCopy);
    return E_OUTOFMEMORY;
  }
  *domain = domainCopy;
  *userName = userCopy;
  return S_OK;
}

}  // namespace tavrin
