#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "openssl_objects.h"

namespace tavrin::phone {

// What a phone keeps: its uuid, key pair and self-signed certificate, and for each paired PC the
// PC's certificate and the 32-byte key that protects the PC's record of this phone's accounts.
// Everything lives in one folder readable by its owner only.
class PhoneIdentity {
 public:
  // Loads the identity from folder. Empty, with error set, when it is missing or damaged: a new key
  // would orphan the phone's records on the PCs, so it is only made by Create.
  static std::optional<PhoneIdentity> Load(const std::filesystem::path& folder, std::string& error);
  // Makes a new uuid, key pair and certificate in folder, replacing any there.
  static std::optional<PhoneIdentity> Create(const std::filesystem::path& folder, std::string& error);
  // True when folder holds no part of an identity and no pairing: a first pair may create one.
  static bool IsBlank(const std::filesystem::path& folder);

  const std::string& Uuid() const { return uuid_; }
  X509* Certificate() const { return certificate_.get(); }
  EVP_PKEY* Key() const { return key_.get(); }
  std::string CertificatePem() const;

  // The pairing with one PC, by its label.
  bool StorePcCertificate(const std::string& pc, const std::string& pem, std::string& error) const;
  CertificatePtr PcCertificate(const std::string& pc) const;
  // Where the PC's pinned certificate is kept.
  std::filesystem::path PcCertificatePath(const std::string& pc) const;
  // The PC's authKey, made when the phone pairs; false when it is missing or damaged.
  bool AuthKey(const std::string& pc, std::string& key, std::string& error) const;
  bool CreateAuthKey(const std::string& pc, std::string& error) const;
  // A certificate's fingerprint as the PC's tile shows it (the module's own formatting).
  std::string FingerprintOf(X509* certificate) const;
  bool ForgetPc(const std::string& pc) const;

 private:
  std::filesystem::path PcFolder(const std::string& pc) const;

  std::filesystem::path folder_;
  std::string uuid_;
  KeyPtr key_;
  CertificatePtr certificate_;
};

}  // namespace tavrin::phone
