#include "store/record_tag.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <new>

#include "platform/secure_wipe.h"

namespace tavrin {

namespace {

constexpr char kTagLabel[] = "Tavrin record tag 1";
constexpr char16_t kTagPrefix[] = u"tag-";
constexpr std::size_t kTagPrefixLength = 4;
constexpr char kHexDigits[] = "0123456789abcdef";

template <std::size_t N>
std::string Hex(const std::array<unsigned char, N>& bytes) {
  std::string out;
  out.reserve(2 * N);
  for (unsigned char b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 15]);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsLowerHex(std::u16string_view text) {
  for (char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

}  // namespace

bool DeriveRecordTag(RecordKey key, std::string_view computerId, RecordTag& tag) noexcept {
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* context = hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr;
  EVP_MAC_free(hmac);  // the context holds its own reference
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  unsigned char full[32];
  std::size_t length = 0;
  // The label's terminator goes in too, so no identifier can run into the label.
  const bool made =
      context != nullptr && EVP_MAC_init(context, key.data(), key.size(), params) == 1 &&
      EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(kTagLabel), sizeof kTagLabel) == 1 &&
      EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(computerId.data()), computerId.size()) == 1 &&
      EVP_MAC_final(context, full, &length, sizeof full) == 1 && length == sizeof full;
  // OpenSSL clears its copy of the key when the context is freed.
  EVP_MAC_CTX_free(context);
  if (made) std::copy(full, full + kRecordTagBytes, tag.begin());
  SecureWipe(full, sizeof full);
  return made;
}

WideString TagFileName(const RecordTag& tag) { return kTagPrefix + WidenAscii(Hex(tag)); }

bool IsTagFileName(const WideString& name) {
  return name.size() == kTagPrefixLength + 2 * kRecordTagBytes && name.rfind(kTagPrefix, 0) == 0 &&
         IsLowerHex(std::u16string_view(name).substr(kTagPrefixLength));
}

std::string TagFileText(const WideString& recordName, const RecordIv& iv) {
  return ToUtf8(recordName) + "\n" + Hex(iv) + "\n";
}

bool ParseTagFileText(std::string_view text, WideString& recordName, RecordIv& iv) {
  const std::size_t first = text.find('\n');
  if (first == std::string_view::npos || first == 0 || text.size() != first + 1 + 2 * iv.size() + 1 ||
      text.back() != '\n') {
    return false;
  }
  for (std::size_t i = 0; i < iv.size(); ++i) {
    const int high = HexValue(text[first + 1 + 2 * i]);
    const int low = HexValue(text[first + 2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    iv[i] = static_cast<unsigned char>(high * 16 + low);
  }
  try {
    if (!FromUtf8(std::string(text.substr(0, first)), recordName)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return recordName.find(u".crypt") != WideString::npos && recordName.find_first_of(u"/\\") == WideString::npos &&
         recordName.rfind(u"write-", 0) != 0;
}

}  // namespace tavrin
