#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavrin::phone {

struct OpenSslFree {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using CertificatePtr = std::unique_ptr<X509, OpenSslFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;

// What a phone keeps: its uuid, key pair and self-signed certificate, and for each paired PC the
// PC's certificate and the 32-byte key that protects the PC's record of this phone's accounts.
// Everything lives in one folder readable by its owner only.
class PhoneIdentity {
 public:
  // Loads the identity from folder, creating folder and identity on first use. Empty on failure,
  // with error set.
  static std::optional<PhoneIdentity> LoadOrCreate(const std::filesystem::path& folder, std::string& error);

  const std::string& Uuid() const { return uuid_; }
  X509* Certificate() const { return certificate_.get(); }
  EVP_PKEY* Key() const { return key_.get(); }
  std::string CertificatePem() const;

  // The pairing with one PC, by its label.
  bool StorePcCertificate(const std::string& pc, const std::string& pem, std::string& error) const;
  CertificatePtr PcCertificate(const std::string& pc) const;
  // The PC's authKey, created on first use.
  bool AuthKey(const std::string& pc, std::string& key, std::string& error) const;
  bool ForgetPc(const std::string& pc) const;

 private:
  std::filesystem::path PcFolder(const std::string& pc) const;

  std::filesystem::path folder_;
  std::string uuid_;
  KeyPtr key_;
  CertificatePtr certificate_;
};

}  // namespace tavrin::phone
