#include "fixed_identity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/secret_bytes.h"
#include "certificates/key_password.h"
#include "host_system.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/secure_wipe.h"
#include "platform/wide_text.h"

namespace tavrin::logonui {

namespace {

namespace fs = std::filesystem;

// Far above any identity file; a larger file is not one.
constexpr std::size_t kMaxIdentityFileBytes = 64 * 1024;

struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct X509Deleter {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};

// A path in a message, as UTF-8 (a Windows path need not fit the ANSI code page).
std::string Shown(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool ReadBounded(const fs::path& path, std::vector<unsigned char>& bytes, std::string& error) {
  std::FILE* file = OpenForReading(path);
  if (file == nullptr) {
    error = "cannot open the identity file " + Shown(path);
    return false;
  }
  bytes.assign(kMaxIdentityFileBytes + 1, 0);
  const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (read > kMaxIdentityFileBytes) {
    SecureWipe(bytes.data(), bytes.size());
    error = "the identity file " + Shown(path) + " is larger than an identity file can be";
    return false;
  }
  bytes.resize(read);
  return true;
}

// The password is the file's first line, without its line end.
SecretBytes PasswordOf(std::vector<unsigned char>& text) {
  std::size_t length = 0;
  while (length < text.size() && text[length] != '\n' && text[length] != '\r') ++length;
  SecretBytes password(text.data(), length);
  SecureWipe(text.data(), text.size());
  return password;
}

bool Fits(const std::vector<unsigned char>& certificatePem, const std::vector<unsigned char>& keyPem,
          const SecretBytes& password, std::string& error) {
  std::unique_ptr<BIO, BioDeleter> certificateBio(
      BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
  std::unique_ptr<BIO, BioDeleter> keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  if (!certificateBio || !keyBio) {
    error = "out of memory reading the identity";
    return false;
  }
  std::unique_ptr<X509, X509Deleter> certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    error = std::string("the identity's ") + kFixedCertificateFile + " is not a PEM certificate";
    return false;
  }
  // The module reads the password as a zero-terminated text, as this does.
  std::vector<char> text(password.size() + 1, '\0');
  std::copy(password.data(), password.data() + password.size(), text.begin());
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, KeyPasswordCallback, text.data()));
  SecureWipe(text.data(), text.size());
  if (!key) {
    error = std::string("the identity's ") + kFixedPrivateKeyFile + " does not open with the password in " +
            kFixedKeyPasswordFile;
    return false;
  }
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    error = std::string("the identity's ") + kFixedPrivateKeyFile + " is not the key of its " + kFixedCertificateFile;
    return false;
  }
  return true;
}

bool WideOf(const fs::path& path, WideString& wide) { return FromUtf8(Shown(path), wide); }

bool WriteWhole(const fs::path& path, const unsigned char* bytes, std::size_t size, std::string& error) {
  WideString wide;
  FileError failure;
  std::size_t done = 0;
  if (WideOf(path, wide)) {
    FileHandle file = OpenFile(wide, FileAccess::ReadWrite, FileDisposition::CreateAlways, &failure);
    if (file.IsValid() && WriteToFile(file, bytes, size, done, &failure) && done == size) return true;
  }
  error = "cannot write " + Shown(path) + " (error " + std::to_string(failure.code) + ")";
  return false;
}

}  // namespace

bool InstallFixedIdentity(const fs::path& source, const fs::path& moduleData, std::string& error) {
  std::vector<unsigned char> certificatePem;
  std::vector<unsigned char> keyPem;
  std::vector<unsigned char> passwordText;
  if (!ReadBounded(source / kFixedCertificateFile, certificatePem, error) ||
      !ReadBounded(source / kFixedPrivateKeyFile, keyPem, error) ||
      !ReadBounded(source / kFixedKeyPasswordFile, passwordText, error)) {
    return false;
  }
  const SecretBytes password = PasswordOf(passwordText);
  const bool fits = !password.empty() && Fits(certificatePem, keyPem, password, error);
  if (password.empty()) error = std::string("the identity's ") + kFixedKeyPasswordFile + " holds no password";
  std::vector<unsigned char> protectedPassword;
  if (fits && !ProtectAccountData(password.data(), password.size(), protectedPassword)) {
    error = "cannot protect the identity's key password for this account";
  }
  const bool ready = fits && !protectedPassword.empty();
  if (ready) {
    // Made as the module makes its data folder (owner-only): it is about to hold a private key.
    WideString folder;
    if (!WideOf(moduleData, folder)) {
      error = "the data folder's name is not text";
      return false;
    }
    MakeFolder(folder, FolderAccess::OwnerOnly);
  }
  const bool written =
      ready &&
      WriteWhole(moduleData / "privKeyPass.crypt", protectedPassword.data(), protectedPassword.size(), error) &&
      WriteWhole(moduleData / "privKey.pem", keyPem.data(), keyPem.size(), error) &&
      WriteWhole(moduleData / "certificate.pem", certificatePem.data(), certificatePem.size(), error);
  SecureWipe(keyPem.data(), keyPem.size());
  return written;
}

}  // namespace tavrin::logonui
