// CredPackAuthenticationBufferW. The buffer's format is the stand-in's own: "TPK1", then the flags,
// the user name's and the password's lengths in characters (32 bits each, little-endian), then the
// two texts as UTF-16LE without terminators. With CRED_PACK_PROTECTED_CREDENTIALS a password that is
// not protected yet is stored protected, as Windows does.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/posix/standin/own_work.h"
#include "platform/posix/standin/standin_internal.h"
#include "platform/utf16le.h"
#include "platform/winapi/logon_api.h"
#include "platform/winapi/windows_text.h"

namespace {

constexpr unsigned char kMagic[4] = {'T', 'P', 'K', '1'};
constexpr std::size_t kHeaderBytes = 16;

void PutLe32(BYTE* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

std::uint32_t GetLe32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The text of chars units at p.
std::u16string GetText(const BYTE* p, std::size_t chars) {
  std::u16string text(chars, u'\0');
  tavrin::DecodeUtf16Le(p, chars, text.data());
  return text;
}

}  // namespace

namespace tavrin::standin {

bool ReadPackedCredentials(const BYTE* buffer, std::size_t size, PackedCredentials& out) {
  if (buffer == nullptr || size < kHeaderBytes || std::memcmp(buffer, kMagic, sizeof kMagic) != 0) return false;
  const std::uint64_t userChars = GetLe32(buffer + 8);
  const std::uint64_t passwordChars = GetLe32(buffer + 12);
  if (kHeaderBytes + 2 * (userChars + passwordChars) != size) return false;
  out.flags = GetLe32(buffer + 4);
  out.userName = GetText(buffer + kHeaderBytes, static_cast<std::size_t>(userChars));
  out.password = GetText(buffer + kHeaderBytes + 2 * userChars, static_cast<std::size_t>(passwordChars));
  return true;
}

}  // namespace tavrin::standin

using tavrin::standin::Call;
using tavrin::standin::internal::Record;
using tavrin::standin::internal::TakeFault;

extern "C" {

BOOL WINAPI CredPackAuthenticationBufferW(DWORD dwFlags, LPWSTR pszUserName, LPWSTR pszPassword,
                                          PBYTE pPackedCredentials, DWORD* pcbPackedCredentials) {
  tavrin::standin::OwnWorkScope ownWork;
  Record("CredPackAuthenticationBufferW flags=" + std::to_string(dwFlags) +
         " buffer=" + (pPackedCredentials == nullptr ? "no" : "yes") +
         " size=" + (pcbPackedCredentials == nullptr ? std::string("none") : std::to_string(*pcbPackedCredentials)));
  if (pszUserName == nullptr || pszPassword == nullptr || pcbPackedCredentials == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (const auto fault = TakeFault(Call::CredPackAuthenticationBufferW)) {
    if (fault->succeed) return TRUE;
    *pcbPackedCredentials = fault->reportedSize;
    SetLastError(fault->code);
    return FALSE;
  }
  const std::u16string user = tavrin::ToWideString(pszUserName);
  std::u16string password = tavrin::ToWideString(pszPassword);
  if ((dwFlags & CRED_PACK_PROTECTED_CREDENTIALS) != 0 &&
      !tavrin::standin::internal::LooksSealed(password.c_str(), password.size())) {
    std::u16string sealed;
    const bool ok = tavrin::standin::internal::Seal(password.c_str(), password.size(), sealed);
    OPENSSL_cleanse(password.data(), password.size() * sizeof(char16_t));
    if (!ok) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    password = sealed;
  }
  const std::size_t needed = kHeaderBytes + 2 * (user.size() + password.size());
  if (pPackedCredentials == nullptr || *pcbPackedCredentials < needed) {
    *pcbPackedCredentials = static_cast<DWORD>(needed);
    OPENSSL_cleanse(password.data(), password.size() * sizeof(char16_t));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(pPackedCredentials, kMagic, sizeof kMagic);
  PutLe32(pPackedCredentials + 4, dwFlags);
  PutLe32(pPackedCredentials + 8, static_cast<std::uint32_t>(user.size()));
  PutLe32(pPackedCredentials + 12, static_cast<std::uint32_t>(password.size()));
  tavrin::EncodeUtf16Le(user, pPackedCredentials + kHeaderBytes);
  tavrin::EncodeUtf16Le(password, pPackedCredentials + kHeaderBytes + 2 * user.size());
  *pcbPackedCredentials = static_cast<DWORD>(needed);
  OPENSSL_cleanse(password.data(), password.size() * sizeof(char16_t));
  return TRUE;
}

}  // extern "C"
