#include "certificates/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>

#include "base/data_folders.h"
#include "certificates/certificate_files.h"
#include "certificates/key_password.h"
#include "logging/logger.h"
#include "platform/files.h"

namespace tavrin {

namespace {

constexpr long kSecondsPerDay = 24L * 60 * 60;

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

WideString InDataFolder(const char16_t* name) { return DataFolder() + kPathSeparator + name; }

bool AddSubjectEntry(X509_NAME* name, const char* field, const char* value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                    0) == 1;
}

bool IsMissing(const WideString& path) {
  std::uint64_t size = 0;
  return !QueryFileSize(path, size) || size == 0;
}

}  // namespace

WideString CertificateFilePath() { return InDataFolder(u"certificate.pem"); }
WideString PrivateKeyFilePath() { return InDataFolder(u"privKey.pem"); }
WideString KeyPasswordFilePath() { return InDataFolder(u"privKeyPass.crypt"); }

bool TlsIdentityPresent() {
  return !IsMissing(CertificateFilePath()) && !IsMissing(PrivateKeyFilePath()) && !IsMissing(KeyPasswordFilePath());
}

bool EnsureTlsIdentity() {
  if (TlsIdentityPresent()) return false;
  GenerateTlsIdentity();
  return true;
}

bool GenerateTlsIdentity() {
  // EVP_RSA_gen uses the public exponent 65537.
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_RSA_gen(2048));
  if (!key) {
    LogMain("Unable to generate 2048 - bit RSA key.");
    return false;
  }
  CertificatePtr certificate(X509_new());
  if (!certificate) return false;

  // A new certificate object is version 1 with no extensions, which is what phones were given.
  X509* cert = certificate.get();
  X509_NAME* subject = X509_get_subject_name(cert);
  if (ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert), -365 * kSecondsPerDay) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert), 3650 * kSecondsPerDay) == nullptr ||
      X509_set_pubkey(cert, key.get()) != 1 || subject == nullptr || !AddSubjectEntry(subject, "C", "RO") ||
      !AddSubjectEntry(subject, "O", "Orlenby Apps") || !AddSubjectEntry(subject, "CN", "TVR ") ||
      X509_set_issuer_name(cert, subject) != 1) {
    return false;
  }
  if (X509_sign(cert, key.get(), EVP_sha1()) <= 0) {
    LogMain("Failed to sing generated certificate!");
    return false;
  }

  // The certificate is what says the identity is there, so it goes first and comes back last: a
  // process stopped in between leaves no certificate, and the next start makes all three again,
  // never an old certificate beside a new key.
  const WideString certificatePath = CertificateFilePath();
  std::uint64_t certificateBytes = 0;
  if (QueryFileSize(certificatePath, certificateBytes) && !RemoveFile(certificatePath)) {
    LogMain("Failed to store certificate content!");
    return false;
  }
  const std::string keyPath = ToUtf8(PrivateKeyFilePath());
  std::unique_ptr<BIO, BioDeleter> keyFile(BIO_new(BIO_s_file()));
  if (!keyFile) return false;
  if (!PathFitsBuffer(keyPath) || BIO_write_filename(keyFile.get(), const_cast<char*>(keyPath.c_str())) != 1) {
    LogMain("Failed to write private key content!");
    return false;
  }
  SecretBytes password = CreateKeyPassword();
  if (password.empty()) {
    LogMain("Generating and storing private key password for certificate failed!");
    return false;
  }
  const bool keyWritten = PEM_write_bio_PKCS8PrivateKey(keyFile.get(), key.get(), EVP_des_ede3_cbc(),
                                                        reinterpret_cast<const char*>(password.data()),
                                                        static_cast<int>(password.size()), nullptr, nullptr) == 1 &&
                          BIO_flush(keyFile.get()) == 1;
  password.Clear();
  if (!keyWritten) {
    LogMain("Failed to write private key content!");
    return false;
  }
  keyFile.reset();

  // Drafted, flushed and renamed into place: it appears whole or not at all.
  if (!ReplaceCertificateFile(certificatePath, cert)) {
    LogMain("Failed to store certificate content!");
    return false;
  }
  return true;
}

}  // namespace tavrin
