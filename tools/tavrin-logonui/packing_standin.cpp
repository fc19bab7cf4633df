#include "packing_standin.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/secret_bytes.h"
#include "platform/secure_wipe.h"
#include "platform/utf16le.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"
#include "protection_standin.h"
#include "standin_calls.h"

namespace tavrin::logonui {

namespace {

constexpr std::size_t kMarkerBytes = sizeof kHostStandInPackMarker - 1;
constexpr std::size_t kHeaderBytes = kMarkerBytes + 3 * sizeof(std::uint32_t);
// Longer than any user name or password a logon packs.
constexpr std::size_t kMaxTextCharacters = 32 * 1024;

void PutNumber(BYTE* at, std::size_t value) {
  const auto number = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < sizeof number; ++i) at[i] = static_cast<BYTE>(number >> (8 * i));
}

std::uint32_t NumberAt(const BYTE* at) {
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < sizeof number; ++i) number |= std::uint32_t{at[i]} << (8 * i);
  return number;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The password as the buffer carries it: protected by the stand-in when asked and not yet.
bool PasswordToPack(LPWSTR password, DWORD flags, SecretWideText& out) {
  const std::size_t length = WindowsTextLength(password);
  CRED_PROTECTION_TYPE type = CredUnprotected;
  if ((flags & CRED_PACK_PROTECTED_CREDENTIALS) == 0 || length == 0 ||
      (HostStandInCredIsProtectedW(password, &type) && type != CredUnprotected)) {
    out = SecretWideText(AsUtf16(password), length);
    return true;
  }
  DWORD needed = 0;
  const auto chars = static_cast<DWORD>(length + 1);
  if (HostStandInCredProtectW(FALSE, password, chars, nullptr, &needed, &type) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return false;
  }
  SecretWideText sealed(needed);
  if (!HostStandInCredProtectW(FALSE, password, chars, AsWindowsText(sealed.data()), &needed, &type)) return false;
  out = SecretWideText(sealed.data(), WindowsTextLength(AsWindowsText(sealed.data())));
  return true;
}

}  // namespace

BOOL WINAPI HostStandInCredPackAuthenticationBufferW(DWORD dwFlags, LPWSTR pszUserName, LPWSTR pszPassword,
                                                     PBYTE pPackedCredentials, DWORD* pcbPackedCredentials) {
  RecordStandInCall("CredPackAuthenticationBufferW");
  if (pszUserName == nullptr || pszPassword == nullptr || pcbPackedCredentials == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  const std::size_t userLength = WindowsTextLength(pszUserName);
  if (userLength > kMaxTextCharacters || WindowsTextLength(pszPassword) > kMaxTextCharacters)
    return Fail(ERROR_INVALID_PARAMETER);
  SecretWideText password;
  if (!PasswordToPack(pszPassword, dwFlags, password)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  const std::size_t needed = kHeaderBytes + 2 * (userLength + password.size());
  if (pPackedCredentials == nullptr || *pcbPackedCredentials < needed) {
    *pcbPackedCredentials = static_cast<DWORD>(needed);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  BYTE* at = pPackedCredentials;
  std::memcpy(at, kHostStandInPackMarker, kMarkerBytes);
  PutNumber(at + kMarkerBytes, dwFlags);
  PutNumber(at + kMarkerBytes + 4, userLength);
  PutNumber(at + kMarkerBytes + 8, password.size());
  EncodeUtf16Le(std::u16string_view(AsUtf16(pszUserName), userLength), at + kHeaderBytes);
  EncodeUtf16Le(std::u16string_view(password.data(), password.size()), at + kHeaderBytes + 2 * userLength);
  *pcbPackedCredentials = static_cast<DWORD>(needed);
  return TRUE;
}

bool ReadHostStandInPack(const BYTE* buffer, std::size_t size, WideString& userName, WideString& password) {
  if (buffer == nullptr || size < kHeaderBytes || std::memcmp(buffer, kHostStandInPackMarker, kMarkerBytes) != 0)
    return false;
  const std::size_t userLength = NumberAt(buffer + kMarkerBytes + 4);
  const std::size_t passwordLength = NumberAt(buffer + kMarkerBytes + 8);
  if (userLength > kMaxTextCharacters || passwordLength > kMaxTextCharacters ||
      size - kHeaderBytes < 2 * (userLength + passwordLength)) {
    return false;
  }
  userName.assign(userLength, u'\0');
  DecodeUtf16Le(buffer + kHeaderBytes, userLength, userName.data());
  password.assign(passwordLength, u'\0');
  DecodeUtf16Le(buffer + kHeaderBytes + 2 * userLength, passwordLength, password.data());
  return true;
}

}  // namespace tavrin::logonui
