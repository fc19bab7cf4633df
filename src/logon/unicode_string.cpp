#include "logon/unicode_string.h"

#include "platform/winapi/windows_text.h"

namespace tavrin {

HRESULT MakeUnicodeString(PCWSTR text, UNICODE_STRING* counted) {
  if (text == nullptr || counted == nullptr) return E_INVALIDARG;
  const std::size_t chars = WindowsTextLength(text);
  if (chars > kMaxUnicodeStringChars) return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
  const auto bytes = static_cast<USHORT>(chars * sizeof(WCHAR));
  counted->Length = bytes;
  counted->MaximumLength = bytes;
  // The packing only reads the text; UNICODE_STRING's Buffer is not const in its declaration.
  counted->Buffer = const_cast<PWSTR>(text);
  return S_OK;
}

}  // namespace tavrin
