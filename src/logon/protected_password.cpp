#include "logon/protected_password.h"

#include "base/windows_results.h"
#include "platform/com/com_api.h"
#include "platform/secure_wipe.h"
#include "platform/winapi/logon_api.h"
#include "platform/winapi/windows_text.h"

namespace tavrin {

namespace {

HRESULT Protect(PWSTR password, PWSTR* protectedPassword) {
  const auto chars = static_cast<DWORD>(WindowsTextLength(password) + 1);  // the terminator too
  CRED_PROTECTION_TYPE protection = CredUnprotected;
  DWORD needed = 0;
  if (CredProtectW(FALSE, password, chars, nullptr, &needed, &protection)) return E_UNEXPECTED;
  const DWORD error = GetLastError();
  if (error != ERROR_INSUFFICIENT_BUFFER || needed == 0) return Win32Failure(error);
  auto* result = static_cast<PWSTR>(CoTaskMemAlloc(static_cast<SIZE_T>(needed) * sizeof(WCHAR)));
  if (result == nullptr) return E_OUTOFMEMORY;
  if (!CredProtectW(FALSE, password, chars, result, &needed, &protection)) {
    const HRESULT hr = Win32Failure(GetLastError());
    CoTaskMemFree(result);
    return hr;
  }
  *protectedPassword = result;
  return S_OK;
}

}  // namespace

HRESULT CopyPasswordProtected(PCWSTR password, PWSTR* protectedPassword) {
  if (protectedPassword == nullptr) return E_INVALIDARG;
  *protectedPassword = nullptr;
  if (password == nullptr || password[0] == 0) return SHStrDupW(TAVRIN_WIDE(""), protectedPassword);

  PWSTR copy = nullptr;
  HRESULT hr = SHStrDupW(password, &copy);
  if (FAILED(hr)) return hr;
  CRED_PROTECTION_TYPE protection = CredUnprotected;
  if (CredIsProtectedW(copy, &protection) && protection != CredUnprotected) {
    *protectedPassword = copy;
    return S_OK;
  }

  PWSTR workingCopy = nullptr;
  hr = SHStrDupW(password, &workingCopy);
  if (SUCCEEDED(hr)) hr = Protect(workingCopy, protectedPassword);
  WipeAndFreeText(workingCopy);
  WipeAndFreeText(copy);
  return hr;
}

}  // namespace tavrin
