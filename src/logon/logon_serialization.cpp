#include "logon/logon_serialization.h"

#include <optional>

#include "base/account_domain.h"
#include "base/build_settings.h"
#include "base/qualified_name.h"
#include "base/windows_results.h"
#include "logon/negotiate_package.h"
#include "logon/protected_password.h"
#include "logon/unlock_logon.h"
#include "platform/com/com_api.h"
#include "platform/computer_name.h"
#include "platform/secure_wipe.h"
#include "platform/winapi/logon_api.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"

namespace tavrin {

namespace {

constexpr DWORD kPackFlags = CRED_PACK_PROTECTED_CREDENTIALS | CRED_PACK_ID_PROVIDER_CREDENTIALS;

void WipeText(PWSTR text) noexcept {
  if (text != nullptr) SecureWipe(text, WindowsTextLength(text) * sizeof(WCHAR));
}

// The buffer carries the (protected) password: it is wiped before it goes back.
void DiscardBuffer(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& serialization) noexcept {
  if (serialization.rgbSerialization != nullptr) {
    SecureWipe(serialization.rgbSerialization, serialization.cbSerialization);
    CoTaskMemFree(serialization.rgbSerialization);
  }
  serialization.rgbSerialization = nullptr;
  serialization.cbSerialization = 0;
}

// Names the package and the provider of a placed buffer, or takes the buffer back.
HRESULT NameNegotiatePackage(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& serialization) noexcept {
  ULONG package = 0;
  const HRESULT hr = FindNegotiatePackage(&package);
  if (FAILED(hr)) {
    DiscardBuffer(serialization);
    return hr;
  }
  serialization.ulAuthenticationPackage = package;
  serialization.clsidCredentialProvider = kProviderClassId;
  return S_OK;
}

HRESULT PackLogon(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, PCWSTR domain, PCWSTR userName, PCWSTR protectedPassword,
                  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& serialization) noexcept {
  KERB_INTERACTIVE_UNLOCK_LOGON logon{};
  HRESULT hr = BuildUnlockLogon(domain, userName, protectedPassword, scenario, &logon);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  DWORD size = 0;
  hr = PackUnlockLogon(logon, kNativeLogonLayout, &buffer, &size);
  if (FAILED(hr)) return hr;
  serialization.rgbSerialization = buffer;
  serialization.cbSerialization = size;
  return NameNegotiatePackage(serialization);
}

// A handed-over account that matched no Windows user, under the domain AccountDomain gives it (the
// computer's when it gives none).
HRESULT PackAccountLogon(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, const LogonAccountTexts& account,
                         PCWSTR protectedPassword,
                         CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& serialization) noexcept {
  if (account.accountUserName == nullptr) return E_UNEXPECTED;
  try {
    std::optional<std::u16string_view> given;
    if (account.accountDomain != nullptr) given = std::u16string_view(AsUtf16(account.accountDomain));
    std::optional<WideString> domain = AccountDomain(AsUtf16(account.accountUserName), given);
    if (!domain) {
      domain.emplace();
      if (!ReadComputerName(*domain)) return LastErrorResult();
    }
    return PackLogon(scenario, AsWindowsText(*domain), account.accountUserName, protectedPassword, serialization);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT SerializeInteractiveLogon(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, const LogonAccountTexts& account,
                                  PCWSTR password,
                                  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& serialization) noexcept {
  PWSTR protectedPassword = nullptr;
  HRESULT hr = CopyPasswordProtected(password, &protectedPassword);
  if (FAILED(hr)) return hr;

  if (account.accountDomain != nullptr || account.qualifiedUserName == nullptr) {
    hr = PackAccountLogon(scenario, account, protectedPassword, serialization);
    WipeText(account.accountDomain);
    WipeText(account.accountUserName);
  } else {
    PWSTR domain = nullptr;
    PWSTR userName = nullptr;
    hr = SplitQualifiedName(account.qualifiedUserName, &domain, &userName);
    if (SUCCEEDED(hr)) hr = PackLogon(scenario, domain, userName, protectedPassword, serialization);
    CoTaskMemFree(domain);
    CoTaskMemFree(userName);
  }
  WipeAndFreeText(protectedPassword);
  return hr;
}

HRESULT SerializePackedCredentials(PWSTR qualifiedUserName, PWSTR password,
                                   CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& serialization) noexcept {
  if (qualifiedUserName == nullptr) return E_UNEXPECTED;
  WCHAR emptyPassword[1] = {0};
  PWSTR packedPassword = password != nullptr ? password : emptyPassword;

  DWORD size = 0;
  if (CredPackAuthenticationBufferW(kPackFlags, qualifiedUserName, packedPassword, nullptr, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return E_UNEXPECTED;
  }
  auto* buffer = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (buffer == nullptr) return E_OUTOFMEMORY;
  serialization.rgbSerialization = buffer;
  serialization.cbSerialization = size;
  const DWORD allocated = size;
  if (!CredPackAuthenticationBufferW(kPackFlags, qualifiedUserName, packedPassword, buffer, &size)) {
    const HRESULT hr = Win32Failure(GetLastError());
    DiscardBuffer(serialization);
    return hr;
  }
  serialization.cbSerialization = size < allocated ? size : allocated;
  return NameNegotiatePackage(serialization);
}

}  // namespace tavrin
