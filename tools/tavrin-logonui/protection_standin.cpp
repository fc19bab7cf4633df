#include "protection_standin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/secret_bytes.h"
#include "platform/utf16le.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"
#include "standin_calls.h"

namespace tavrin::logonui {

namespace {

constexpr std::size_t kPrefixLength = sizeof kHostStandInPrefix / sizeof(char16_t) - 1;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Longer than any password a logon carries: a bigger text is refused, not sealed.
constexpr std::size_t kMaxPlainCharacters = 32 * 1024;

struct ProcessKey {
  unsigned char bytes[kKeyBytes] = {};
  bool made = false;
};

// Made on first use; a static's initialisation is safe from any thread.
const ProcessKey& Key() {
  static const ProcessKey key = [] {
    ProcessKey made;
    made.made = RAND_bytes(made.bytes, static_cast<int>(kKeyBytes)) == 1;
    return made;
  }();
  return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::size_t CountedLength(PCWSTR text, DWORD chars) {
  std::size_t length = 0;
  while (length < chars && text[length] != 0) ++length;
  return length;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The sealed bytes (nonce, tag, cipher text) of a text in the stand-in's form.
bool ParseProtected(const char16_t* text, std::size_t length, std::vector<unsigned char>& payload) {
  if (text == nullptr || length < kPrefixLength ||
      std::char_traits<char16_t>::compare(text, kHostStandInPrefix, kPrefixLength) != 0) {
    return false;
  }
  const std::size_t digits = length - kPrefixLength;
  if (digits % 2 != 0 || digits / 2 < kNonceBytes + kTagBytes || (digits / 2 - kNonceBytes - kTagBytes) % 2 != 0)
    return false;
  payload.assign(digits / 2, 0);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const int high = HexValue(text[kPrefixLength + 2 * i]);
    const int low = HexValue(text[kPrefixLength + 2 * i + 1]);
    if (high < 0 || low < 0) return false;
    payload[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

bool Seal(const char16_t* plain, std::size_t length, std::u16string& sealed) {
  const ProcessKey& key = Key();
  if (!key.made) return false;
  SecretBytes plainBytes(length * 2);
  EncodeUtf16Le(std::u16string_view(plain, length), plainBytes.data());
  std::vector<unsigned char> payload(kNonceBytes + kTagBytes + plainBytes.size());
  unsigned char* nonce = payload.data();
  unsigned char* tag = nonce + kNonceBytes;
  unsigned char* cipherText = tag + kTagBytes;
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  const bool ok = context != nullptr && RAND_bytes(nonce, static_cast<int>(kNonceBytes)) == 1 &&
                  EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
                  EVP_EncryptUpdate(context.get(), cipherText, &written, plainBytes.data(),
                                    static_cast<int>(plainBytes.size())) == 1 &&
                  EVP_EncryptFinal_ex(context.get(), cipherText + written, &written) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
  if (!ok) return false;
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  sealed.assign(kHostStandInPrefix, kPrefixLength);
  for (unsigned char b : payload) {
    sealed.push_back(kDigits[b >> 4]);
    sealed.push_back(kDigits[b & 0x0F]);
  }
  return true;
}

// False with the error to report: the text is not in the form, or was not sealed by this process.
bool Unseal(const char16_t* text, std::size_t length, SecretWideText& plain, DWORD& error) {
  std::vector<unsigned char> payload;
  if (!ParseProtected(text, length, payload)) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  error = ERROR_INVALID_DATA;
  const ProcessKey& key = Key();
  if (!key.made) return false;
  unsigned char* nonce = payload.data();
  unsigned char* tag = nonce + kNonceBytes;
  unsigned char* cipherText = tag + kTagBytes;
  const std::size_t cipherBytes = payload.size() - kNonceBytes - kTagBytes;
  SecretBytes plainBytes(cipherBytes);
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  const bool ok =
      context != nullptr && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), plainBytes.data(), &written, cipherText, static_cast<int>(cipherBytes)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plainBytes.data() + written, &written) == 1;
  if (!ok) return false;
  plain = SecretWideText(cipherBytes / 2);
  DecodeUtf16Le(plainBytes.data(), plain.size(), plain.data());
  return true;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

bool IsHostStandInProtected(const char16_t* text, std::size_t length) {
  std::vector<unsigned char> payload;
  return ParseProtected(text, length, payload);
}

BOOL WINAPI HostStandInCredIsProtectedW(LPWSTR pszProtectedCredentials, CRED_PROTECTION_TYPE* pProtectionType) {
  RecordStandInCall("CredIsProtectedW");
  if (pszProtectedCredentials == nullptr || pProtectionType == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const bool sealed =
      IsHostStandInProtected(AsUtf16(pszProtectedCredentials), WindowsTextLength(pszProtectedCredentials));
  *pProtectionType = sealed ? CredUserProtection : CredUnprotected;
  return TRUE;
}

BOOL WINAPI HostStandInCredProtectW(BOOL /*fAsSelf*/, LPWSTR pszCredentials, DWORD cchCredentials,
                                    LPWSTR pszProtectedCredentials, DWORD* pcchMaxChars,
                                    CRED_PROTECTION_TYPE* ProtectionType) {
  RecordStandInCall("CredProtectW");
  if (pszCredentials == nullptr || pcchMaxChars == nullptr || cchCredentials == 0) return Fail(ERROR_INVALID_PARAMETER);
  // The terminator, when counted, is not sealed: the unprotected text gets its own.
  const std::size_t length = CountedLength(pszCredentials, cchCredentials);
  if (length > kMaxPlainCharacters) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string sealed;
  if (!Seal(AsUtf16(pszCredentials), length, sealed)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  const auto needed = static_cast<DWORD>(sealed.size() + 1);
  if (pszProtectedCredentials == nullptr || *pcchMaxChars < needed) {
    *pcchMaxChars = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(pszProtectedCredentials, sealed.c_str(), needed * sizeof(WCHAR));
  *pcchMaxChars = needed;
  if (ProtectionType != nullptr) *ProtectionType = CredUserProtection;
  return TRUE;
}

BOOL WINAPI HostStandInCredUnprotectW(BOOL /*fAsSelf*/, LPWSTR pszProtectedCredentials, DWORD cchProtectedCredentials,
                                      LPWSTR pszCredentials, DWORD* pcchMaxChars) {
  RecordStandInCall("CredUnprotectW");
  if (pszProtectedCredentials == nullptr || pcchMaxChars == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::size_t length = CountedLength(pszProtectedCredentials, cchProtectedCredentials);
  SecretWideText plain;
  DWORD error = ERROR_SUCCESS;
  if (!Unseal(AsUtf16(pszProtectedCredentials), length, plain, error)) return Fail(error);
  const auto needed = static_cast<DWORD>(plain.size() + 1);
  if (pszCredentials == nullptr || *pcchMaxChars < needed) {
    *pcchMaxChars = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (!plain.empty()) std::memcpy(pszCredentials, plain.data(), plain.size() * sizeof(WCHAR));
  pszCredentials[plain.size()] = 0;
  *pcchMaxChars = needed;
  return TRUE;
}

}  // namespace tavrin::logonui
