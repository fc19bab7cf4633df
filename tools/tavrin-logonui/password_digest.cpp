#include "password_digest.h"

#include <openssl/evp.h>

#include "base/secret_bytes.h"
#include "platform/utf16le.h"

namespace tavrin::logonui {

std::string PasswordDigest(const char16_t* text, std::size_t length) {
  SecretBytes bytes(length * 2);
  EncodeUtf16Le(std::u16string_view(text, length), bytes.data());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digestSize, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digestSize * 2);
  for (unsigned int i = 0; i < digestSize; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0F]);
  }
  return hex;
}

std::size_t PasswordCharacters(const char16_t* text, std::size_t length) {
  // A surrogate pair is one character: only its second half is not counted.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const bool trailingHalf =
        text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
    if (!trailingHalf) ++characters;
  }
  return characters;
}

}  // namespace tavrin::logonui
