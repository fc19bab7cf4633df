#include "certificates/phone_certificate_rules.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace tavrin {

namespace {

constexpr int kMinimumRsaBits = 2048;
constexpr int kMinimumEcBits = 256;
constexpr std::string_view kCertificateBegin = "-----BEGIN CERTIFICATE-----";

constexpr char kWhiteSpace[] = " \t\r\n";

bool AllWhiteSpace(const char* bytes, long size) {
  return size <= 0 || std::string_view(bytes, static_cast<std::size_t>(size)).find_first_not_of(kWhiteSpace) ==
                          std::string_view::npos;
}

struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// The parts PEM_read_bio hands over, freed together.
struct PemBlock {
  PemBlock() = default;
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long size = 0;
};

}  // namespace

std::string PhoneKeyRefusal(const X509* certificate) {
  EVP_PKEY* key = certificate == nullptr ? nullptr : X509_get0_pubkey(certificate);
  if (key == nullptr) return "a public key that does not parse";
  const int bits = EVP_PKEY_get_bits(key);
  switch (EVP_PKEY_get_id(key)) {
    case EVP_PKEY_RSA:
      if (bits >= kMinimumRsaBits) return {};
      return "an RSA key of " + std::to_string(bits) + " bits (at least " + std::to_string(kMinimumRsaBits) +
             " are needed)";
    case EVP_PKEY_EC: {
      char group[64] = {};
      char encoding[32] = {};
      std::size_t length = 0;
      // Parameters written out are refused even when they match a named curve: TLS names its curves.
      const bool explicitCurve =
          EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof(encoding), &length) == 1 &&
          std::strcmp(encoding, OSSL_PKEY_EC_ENCODING_EXPLICIT) == 0;
      if (explicitCurve ||
          EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &length) != 1) {
        return "an EC key on explicit curve parameters (a named curve is needed)";
      }
      if (bits >= kMinimumEcBits) return {};
      return "an EC key of " + std::to_string(bits) + " bits on " + group + " (at least " +
             std::to_string(kMinimumEcBits) + " are needed)";
    }
    default:
      break;
  }
  const char* type = EVP_PKEY_get0_type_name(key);
  return std::string("a key of type ") + (type != nullptr ? type : "unknown") + " (only RSA and EC keys are accepted)";
}

CertificatePtr ParseOnePemCertificate(const std::string& text) {
  const std::size_t start = text.find_first_not_of(kWhiteSpace);
  if (start == std::string::npos) return nullptr;
  const std::string_view rest = std::string_view(text).substr(start);
  // PEM_read_bio would skip any text, and blocks of other kinds, before the certificate.
  if (rest.substr(0, kCertificateBegin.size()) != kCertificateBegin) return nullptr;
  std::unique_ptr<BIO, BioDeleter> memory(BIO_new_mem_buf(rest.data(), static_cast<int>(rest.size())));
  PemBlock block;
  if (!memory || PEM_read_bio(memory.get(), &block.name, &block.header, &block.data, &block.size) != 1) return nullptr;
  // A header would mean an encrypted block; the certificate of a phone carries no secret.
  if (std::strcmp(block.name, "CERTIFICATE") != 0 || block.header[0] != '\0') return nullptr;
  const unsigned char* next = block.data;
  CertificatePtr certificate(d2i_X509(nullptr, &next, block.size));
  if (!certificate || next != block.data + block.size) return nullptr;
  char* after = nullptr;
  const long afterSize = BIO_get_mem_data(memory.get(), &after);
  if (!AllWhiteSpace(after, afterSize)) return nullptr;
  return certificate;
}

}  // namespace tavrin
