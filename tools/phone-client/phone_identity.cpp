#include "phone_identity.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "certificates/certificate_fingerprint.h"

namespace tavrin::phone {

namespace {

namespace fs = std::filesystem;

// Every file of the phone's folder is small; a larger one is damaged and not read whole.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(kMaxFileBytes + 1, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out.size() <= kMaxFileBytes;
}

// Written with owner-only permissions, aside and then renamed, so a crash never leaves half a file.
bool WritePrivateFile(const fs::path& path, const std::string& bytes) {
  const fs::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    ::chmod(partial.c_str(), 0600);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(partial, path, error);
  return !error;
}

std::string NewUuid() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string PemOf(EVP_PKEY* key) {
  BIO* memory = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(memory, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  OPENSSL_cleanse(data, static_cast<std::size_t>(size));
  BIO_free(memory);
  return pem;
}

KeyPtr ParseKey(const std::string& pem) {
  BIO* memory = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  KeyPtr key(PEM_read_bio_PrivateKey(memory, nullptr, nullptr, nullptr));
  BIO_free(memory);
  return key;
}

CertificatePtr SelfSigned(EVP_PKEY* key, const std::string& uuid) {
  return SelfSignedCertificate(key, "Tavrin phone " + uuid.substr(0, 8), 24L * 3600, 3650L * 24 * 3600);
}

}  // namespace

bool PhoneIdentity::IsBlank(const fs::path& folder) {
  std::error_code ignored;
  for (const char* part : {"uuid", "key.pem", "certificate.pem"}) {
    if (fs::exists(folder / part, ignored)) return false;
  }
  return !fs::exists(folder / "pcs", ignored) || fs::is_empty(folder / "pcs", ignored);
}

std::optional<PhoneIdentity> PhoneIdentity::Load(const fs::path& folder, std::string& error) {
  PhoneIdentity identity;
  identity.folder_ = folder;
  if (IsBlank(folder)) {
    error = "this phone has no identity in " + folder.string() + ": run pair first";
    return std::nullopt;
  }
  std::string uuid, keyPem, certificatePem;
  const bool read = ReadFile(folder / "uuid", uuid) && ReadFile(folder / "key.pem", keyPem) &&
                    ReadFile(folder / "certificate.pem", certificatePem);
  identity.uuid_ = uuid;
  identity.key_ = ParseKey(keyPem);
  identity.certificate_ = ParseCertificate(certificatePem);
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  if (!read || identity.uuid_.size() != 36 || !identity.key_ || !identity.certificate_ ||
      X509_check_private_key(identity.certificate_.get(), identity.key_.get()) != 1) {
    error = "the phone's key or certificate in " + folder.string() +
            " is missing or damaged; the PCs paired with this phone know it by that key. Restore the folder "
            "from a copy, or make a new key with `pair --new-key` (then pair again with every PC)";
    return std::nullopt;
  }
  return identity;
}

std::optional<PhoneIdentity> PhoneIdentity::Create(const fs::path& folder, std::string& error) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  ::chmod(folder.c_str(), 0700);
  PhoneIdentity identity;
  identity.folder_ = folder;
  identity.uuid_ = NewUuid();
  identity.key_.reset(EVP_RSA_gen(2048));
  if (!identity.key_) {
    error = "could not generate the phone's key";
    return std::nullopt;
  }
  identity.certificate_ = SelfSigned(identity.key_.get(), identity.uuid_);
  if (!identity.certificate_) {
    error = "could not sign the phone's certificate";
    return std::nullopt;
  }
  std::string keyPem = PemOf(identity.key_.get());
  const bool written =
      WritePrivateFile(folder / "key.pem", keyPem) &&
      WritePrivateFile(folder / "certificate.pem", phone::CertificatePem(identity.certificate_.get())) &&
      WritePrivateFile(folder / "uuid", identity.uuid_);
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  if (!written) {
    error = "could not write the phone's identity to " + folder.string();
    return std::nullopt;
  }
  return identity;
}

std::string PhoneIdentity::CertificatePem() const { return phone::CertificatePem(certificate_.get()); }

fs::path PhoneIdentity::PcFolder(const std::string& pc) const { return folder_ / "pcs" / pc; }

bool PhoneIdentity::StorePcCertificate(const std::string& pc, const std::string& pem, std::string& error) const {
  if (!ParseCertificate(pem)) {
    error = "the PC sent a certificate that does not parse";
    return false;
  }
  std::error_code ignored;
  fs::create_directories(PcFolder(pc), ignored);
  if (!WritePrivateFile(PcCertificatePath(pc), pem)) {
    error = "could not store the PC's certificate";
    return false;
  }
  return true;
}

CertificatePtr PhoneIdentity::PcCertificate(const std::string& pc) const {
  std::string pem;
  if (!ReadFile(PcCertificatePath(pc), pem)) return nullptr;
  return ParseCertificate(pem);
}

fs::path PhoneIdentity::PcCertificatePath(const std::string& pc) const { return PcFolder(pc) / "certificate.pem"; }

bool PhoneIdentity::AuthKey(const std::string& pc, std::string& key, std::string& error) const {
  if (ReadFile(PcFolder(pc) / "authKey", key) && key.size() == 32) return true;
  OPENSSL_cleanse(key.data(), key.size());
  error = "the authKey kept for PC \"" + pc + "\" is missing or damaged: unpair and pair again";
  return false;
}

bool PhoneIdentity::CreateAuthKey(const std::string& pc, std::string& error) const {
  std::string key(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1) {
    error = "no random bytes for the authKey";
    return false;
  }
  std::error_code ignored;
  fs::create_directories(PcFolder(pc), ignored);
  const bool written = WritePrivateFile(PcFolder(pc) / "authKey", key);
  OPENSSL_cleanse(key.data(), key.size());
  if (!written) error = "could not store the authKey";
  return written;
}

std::string PhoneIdentity::FingerprintOf(X509* certificate) const { return CertificateFingerprintOf(certificate); }

bool PhoneIdentity::ForgetPc(const std::string& pc) const {
  std::error_code error;
  fs::remove_all(PcFolder(pc), error);
  return !error;
}

}  // namespace tavrin::phone
