#include "update/update_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

namespace tavrin {

namespace {

// A DSA signature's DER form is under 80 bytes for every key size Sparkle's tools make; anything
// far longer is no signature.
constexpr std::size_t kLongestSignatureText = 256;

// The bytes of base64 text (blanks and line breaks ignored); none when it is not base64.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text) {
  std::string compact;
  for (const char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact += c;
  if (compact.empty() || compact.size() > kLongestSignatureText || compact.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> bytes(compact.size() / 4 * 3);
  const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                      static_cast<int>(compact.size()));
  if (decoded < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes: drop one per '='.
  std::size_t size = static_cast<std::size_t>(decoded);
  for (std::size_t i = compact.size(); i > 0 && compact[i - 1] == '=' && size > 0; --i) --size;
  bytes.resize(size);
  return bytes;
}

}  // namespace

void UpdateSigningKey::KeyDeleter::operator()(void* key) const noexcept { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }

std::optional<UpdateSigningKey> UpdateSigningKey::FromPem(std::string_view pem) noexcept {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return std::nullopt;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return std::nullopt;
  if (EVP_PKEY_base_id(key) != EVP_PKEY_DSA) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return UpdateSigningKey(key);
}

bool UpdateSigningKey::Verifies(std::span<const std::uint8_t> installer,
                                std::string_view base64Signature) const noexcept {
  const auto signature = DecodeBase64(base64Signature);
  if (!signature || signature->empty()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (EVP_Digest(installer.data(), installer.size(), digest, &digestSize, EVP_sha1(), nullptr) != 1) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return false;
  const bool verified =
      EVP_DigestVerifyInit(context, nullptr, EVP_sha1(), nullptr, static_cast<EVP_PKEY*>(key_.get())) == 1 &&
      EVP_DigestVerify(context, signature->data(), signature->size(), digest, digestSize) == 1;
  EVP_MD_CTX_free(context);
  return verified;
}

}  // namespace tavrin
