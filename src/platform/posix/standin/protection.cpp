// Password protection: CredIsProtectedW, CredProtectW and CredUnprotectW, sealing under a key that
// only this process holds.
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/standin/own_work.h"
#include "platform/posix/standin/standin_internal.h"
#include "platform/utf16le.h"
#include "platform/winapi/logon_api.h"
#include "platform/winapi/windows_text.h"

namespace tavrin::standin::internal {

namespace {

constexpr char16_t kPrefix[] = u"@@T";
constexpr std::size_t kPrefixLength = 3;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Wipes a byte buffer when it goes, so no plain password stays in freed memory.
struct WipedBytes {
  std::vector<unsigned char> bytes;
  explicit WipedBytes(std::size_t size = 0) : bytes(size) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct ProcessKey {
  std::mutex lock;
  unsigned char key[kKeyBytes] = {};
  pid_t owner = 0;
};

ProcessKey& Key() {
  static ProcessKey* key = new ProcessKey;
  return *key;
}

// Copies this process's key, making one on first use (and again in a forked child).
bool CurrentKey(unsigned char (&out)[kKeyBytes]) {
  ProcessKey& key = Key();
  std::lock_guard<std::mutex> guard(key.lock);
  const pid_t self = ::getpid();
  if (key.owner != self) {
    if (RAND_bytes(key.key, static_cast<int>(kKeyBytes)) != 1) return false;
    key.owner = self;
  }
  std::memcpy(out, key.key, kKeyBytes);
  return true;
}

bool DecodeBase64(const char16_t* text, std::size_t count, std::vector<unsigned char>& out) {
  if (count == 0 || count % 4 != 0) return false;
  std::string narrow(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t c = text[i];
    const bool valid = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
                       c == u'/' || (c == u'=' && i + 2 >= count);
    if (!valid) return false;
    narrow[i] = static_cast<char>(c);
  }
  std::size_t padding = 0;
  if (narrow[count - 1] == '=') ++padding;
  if (narrow[count - 2] == '=') ++padding;
  if (narrow[count - 2] == '=' && narrow[count - 1] != '=') return false;
  out.assign(count / 4 * 3, 0);
  const int decoded =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(narrow.data()), static_cast<int>(count));
  if (decoded < 0) return false;
  out.resize(static_cast<std::size_t>(decoded) - padding);
  return true;
}

bool ParseSealed(const char16_t* text, std::size_t count, std::vector<unsigned char>& payload) {
  if (text == nullptr || count < kPrefixLength) return false;
  if (std::char_traits<char16_t>::compare(text, kPrefix, kPrefixLength) != 0) return false;
  if (!DecodeBase64(text + kPrefixLength, count - kPrefixLength, payload)) return false;
  return payload.size() >= kNonceBytes + kTagBytes && (payload.size() - kNonceBytes - kTagBytes) % 2 == 0;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

bool LooksSealed(const char16_t* text, std::size_t count) {
  std::vector<unsigned char> payload;
  return ParseSealed(text, count, payload);
}

bool Seal(const char16_t* plain, std::size_t count, std::u16string& sealed) {
  unsigned char key[kKeyBytes];
  if (!CurrentKey(key)) return false;
  WipedBytes plainBytes(count * 2);
  EncodeUtf16Le(std::u16string_view(plain, count), plainBytes.bytes.data());
  std::vector<unsigned char> payload(kNonceBytes + kTagBytes + plainBytes.bytes.size());
  unsigned char* nonce = payload.data();
  unsigned char* tag = nonce + kNonceBytes;
  unsigned char* cipherText = tag + kTagBytes;
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  const bool ok = context != nullptr && RAND_bytes(nonce, static_cast<int>(kNonceBytes)) == 1 &&
                  EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
                  EVP_EncryptUpdate(context.get(), cipherText, &written, plainBytes.bytes.data(),
                                    static_cast<int>(plainBytes.bytes.size())) == 1 &&
                  EVP_EncryptFinal_ex(context.get(), cipherText + written, &written) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return false;
  std::string encoded(4 * ((payload.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), payload.data(),
                                     static_cast<int>(payload.size()));
  encoded.resize(static_cast<std::size_t>(length));
  sealed.assign(kPrefix, kPrefixLength);
  sealed.append(encoded.begin(), encoded.end());
  return true;
}

bool Unseal(const char16_t* sealed, std::size_t count, std::u16string& plain, bool& otherProcess) {
  otherProcess = false;
  std::vector<unsigned char> payload;
  if (!ParseSealed(sealed, count, payload)) return false;
  unsigned char key[kKeyBytes];
  if (!CurrentKey(key)) return false;
  unsigned char* nonce = payload.data();
  unsigned char* tag = nonce + kNonceBytes;
  unsigned char* cipherText = tag + kTagBytes;
  const std::size_t cipherBytes = payload.size() - kNonceBytes - kTagBytes;
  WipedBytes plainBytes(cipherBytes);
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  const bool ok =
      context != nullptr && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), plainBytes.bytes.data(), &written, cipherText, static_cast<int>(cipherBytes)) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plainBytes.bytes.data() + written, &written) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    // Well formed but not ours: sealed under another process's key (or altered).
    otherProcess = context != nullptr;
    return false;
  }
  plain.assign(cipherBytes / 2, u'\0');
  DecodeUtf16Le(plainBytes.bytes.data(), plain.size(), plain.data());
  return true;
}

}  // namespace tavrin::standin::internal

namespace {

std::size_t CountedLength(PCWSTR text, DWORD chars) {
  std::size_t length = 0;
  while (length < chars && text[length] != 0) ++length;
  return length;
}

void Wipe(std::u16string& text) {
  OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace

using tavrin::standin::Call;
using tavrin::standin::internal::Record;
using tavrin::standin::internal::TakeFault;

extern "C" {

BOOL WINAPI CredIsProtectedW(LPWSTR pszProtectedCredentials, CRED_PROTECTION_TYPE* pProtectionType) {
  tavrin::standin::OwnWorkScope ownWork;
  Record("CredIsProtectedW");
  if (pszProtectedCredentials == nullptr || pProtectionType == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (const auto fault = TakeFault(Call::CredIsProtectedW)) {
    if (fault->succeed) return TRUE;
    SetLastError(fault->code);
    return FALSE;
  }
  const bool sealed = tavrin::standin::internal::LooksSealed(tavrin::AsUtf16(pszProtectedCredentials),
                                                             tavrin::WindowsTextLength(pszProtectedCredentials));
  *pProtectionType = sealed ? CredUserProtection : CredUnprotected;
  return TRUE;
}

BOOL WINAPI CredProtectW(BOOL fAsSelf, LPWSTR pszCredentials, DWORD cchCredentials, LPWSTR pszProtectedCredentials,
                         DWORD* pcchMaxChars, CRED_PROTECTION_TYPE* ProtectionType) {
  tavrin::standin::OwnWorkScope ownWork;
  Record("CredProtectW asSelf=" + std::to_string(fAsSelf) + " chars=" + std::to_string(cchCredentials) +
         " buffer=" + (pszProtectedCredentials == nullptr ? "no" : "yes") +
         " max=" + (pcchMaxChars == nullptr ? std::string("none") : std::to_string(*pcchMaxChars)));
  if (pszCredentials == nullptr || pcchMaxChars == nullptr || cchCredentials == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (const auto fault = TakeFault(Call::CredProtectW)) {
    if (fault->succeed) return TRUE;
    *pcchMaxChars = fault->reportedSize;
    SetLastError(fault->code);
    return FALSE;
  }
  std::u16string sealed;
  if (!tavrin::standin::internal::Seal(tavrin::AsUtf16(pszCredentials), cchCredentials, sealed)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  const auto needed = static_cast<DWORD>(sealed.size() + 1);
  if (pszProtectedCredentials == nullptr || *pcchMaxChars < needed) {
    *pcchMaxChars = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(pszProtectedCredentials, sealed.c_str(), needed * sizeof(WCHAR));
  *pcchMaxChars = needed;
  if (ProtectionType != nullptr) *ProtectionType = CredUserProtection;
  return TRUE;
}

BOOL WINAPI CredUnprotectW(BOOL fAsSelf, LPWSTR pszProtectedCredentials, DWORD cchProtectedCredentials,
                           LPWSTR pszCredentials, DWORD* pcchMaxChars) {
  tavrin::standin::OwnWorkScope ownWork;
  Record("CredUnprotectW asSelf=" + std::to_string(fAsSelf) + " chars=" + std::to_string(cchProtectedCredentials) +
         " buffer=" + (pszCredentials == nullptr ? "no" : "yes") +
         " max=" + (pcchMaxChars == nullptr ? std::string("none") : std::to_string(*pcchMaxChars)));
  if (pszProtectedCredentials == nullptr || pcchMaxChars == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (const auto fault = TakeFault(Call::CredUnprotectW)) {
    if (fault->succeed) return TRUE;
    SetLastError(fault->code);
    return FALSE;
  }
  const std::size_t length = CountedLength(pszProtectedCredentials, cchProtectedCredentials);
  std::u16string plain;
  bool otherProcess = false;
  if (!tavrin::standin::internal::Unseal(tavrin::AsUtf16(pszProtectedCredentials), length, plain, otherProcess)) {
    SetLastError(otherProcess ? ERROR_INVALID_DATA : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A text protected with its terminator counted comes back with it; it is not doubled.
  if (!plain.empty() && plain.back() == u'\0') plain.pop_back();
  const auto needed = static_cast<DWORD>(plain.size() + 1);
  if (pszCredentials == nullptr || *pcchMaxChars < needed) {
    *pcchMaxChars = needed;
    Wipe(plain);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(pszCredentials, plain.c_str(), needed * sizeof(WCHAR));
  *pcchMaxChars = needed;
  Wipe(plain);
  return TRUE;
}

}  // extern "C"
