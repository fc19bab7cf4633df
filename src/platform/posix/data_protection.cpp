#include "platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/standin/own_work.h"
#include "platform/random.h"
#include "platform/secure_wipe.h"

namespace tavrin {

namespace {

// Blob layout: magic, nonce, ciphertext (as long as the data), GCM tag. The magic is also the
// additional authenticated data, so a blob of another format never opens.
// The account form has its own magic, and its key is the machine secret's digest with the
// effective user, so another account's process cannot open it.
constexpr unsigned char kMagic[4] = {'T', 'V', 'D', 'P'};
constexpr unsigned char kAccountMagic[4] = {'T', 'V', 'D', 'A'};
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kOverhead = sizeof kMagic + kNonceBytes + kTagBytes;
constexpr std::size_t kSecretBytes = 32;

// Keeps the machine secret only as long as one call needs it.
struct MachineSecret {
  unsigned char bytes[kSecretBytes] = {};
  ~MachineSecret() { SecureWipe(bytes, sizeof bytes); }
};

std::string SecretPath() {
  const char* configured = std::getenv("TAVRIN_MACHINE_SECRET");
  return configured != nullptr && *configured != '\0' ? std::string(configured)
                                                      : std::string("/var/lib/tavrin/machine-secret");
}

bool ReadSecret(const std::string& path, MachineSecret& secret) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char buffer[kSecretBytes + 1];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const bool ok = got == kSecretBytes;
  if (ok) std::memcpy(secret.bytes, buffer, kSecretBytes);
  SecureWipe(buffer, sizeof buffer);
  if (!ok) errno = EINVAL;
  return ok;
}

// Writes a new secret beside the final name and links it into place, so a reader never sees a
// half-written file and two processes creating at once agree on one secret.
bool CreateSecret(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) ::mkdir(path.substr(0, slash).c_str(), 0700);

  unsigned char tag[8];
  MachineSecret fresh;
  if (!RandomBytes(tag, sizeof tag) || !RandomBytes(fresh.bytes, sizeof fresh.bytes)) return false;
  std::string temporary = path + ".new-";
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char byte : tag) {
    temporary += kDigits[byte >> 4];
    temporary += kDigits[byte & 0x0F];
  }
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, fresh.bytes, kSecretBytes) == static_cast<ssize_t>(kSecretBytes) && ::fsync(fd) == 0;
  ::close(fd);
  const bool linked = written && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
  ::unlink(temporary.c_str());
  return linked;
}

bool LoadSecret(bool createWhenMissing, MachineSecret& secret) {
  const std::string path = SecretPath();
  if (ReadSecret(path, secret)) return true;
  if (!createWhenMissing || errno != ENOENT) return false;
  return CreateSecret(path) && ReadSecret(path, secret);
}

struct CipherContext {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

// The key of a form: the machine secret itself, or for the account form SHA-256 of a label, the
// secret and the effective user.
bool KeyFor(const unsigned char* magic, MachineSecret& secret) {
  if (std::memcmp(magic, kAccountMagic, sizeof kAccountMagic) != 0) return true;
  const unsigned int user = static_cast<unsigned int>(::geteuid());
  const unsigned char label[] = {'a', 'c', 'c', 'o', 'u', 'n', 't'};
  unsigned char digest[kSecretBytes];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(context, label, sizeof label) == 1 &&
                  EVP_DigestUpdate(context, secret.bytes, sizeof secret.bytes) == 1 &&
                  EVP_DigestUpdate(context, &user, sizeof user) == 1 &&
                  EVP_DigestFinal_ex(context, digest, &length) == 1 && length == kSecretBytes;
  EVP_MD_CTX_free(context);
  if (ok) std::memcpy(secret.bytes, digest, kSecretBytes);
  SecureWipe(digest, sizeof digest);
  return ok;
}

bool Protect(const unsigned char* magic, const unsigned char* data, std::size_t size,
             std::vector<unsigned char>& blob) noexcept {
  blob.clear();
  if ((data == nullptr && size != 0) || size > static_cast<std::size_t>(INT32_MAX) - kOverhead) return false;
  try {
    MachineSecret secret;
    if (!LoadSecret(true, secret) || !KeyFor(magic, secret)) return false;
    std::vector<unsigned char> out(kOverhead + size);
    std::memcpy(out.data(), magic, sizeof kMagic);
    unsigned char* nonce = out.data() + sizeof kMagic;
    unsigned char* cipher = nonce + kNonceBytes;
    unsigned char* tag = cipher + size;
    if (!RandomBytes(nonce, kNonceBytes)) return false;

    CipherContext gcm;
    int n = 0;
    if (gcm.context == nullptr ||
        EVP_EncryptInit_ex(gcm.context, EVP_aes_256_gcm(), nullptr, secret.bytes, nonce) != 1 ||
        EVP_EncryptUpdate(gcm.context, nullptr, &n, magic, sizeof kMagic) != 1 ||
        (size > 0 && EVP_EncryptUpdate(gcm.context, cipher, &n, data, static_cast<int>(size)) != 1) ||
        EVP_EncryptFinal_ex(gcm.context, cipher + size, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(gcm.context, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) {
      return false;
    }
    blob = std::move(out);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool ProtectAccountData(const unsigned char* data, std::size_t size, std::vector<unsigned char>& blob) noexcept {
  standin::OwnWorkScope ownWork;
  return Protect(kAccountMagic, data, size, blob);
}

bool ProtectMachineData(const unsigned char* data, std::size_t size, std::vector<unsigned char>& blob) noexcept {
  standin::OwnWorkScope ownWork;
  return Protect(kMagic, data, size, blob);
}

bool UnprotectData(const unsigned char* blob, std::size_t blobSize, unsigned char* plain, std::size_t capacity,
                   std::size_t& plainSize, ProtectionScope* scope) noexcept {
  standin::OwnWorkScope ownWork;
  plainSize = 0;
  if (blob == nullptr || blobSize < kOverhead) return false;
  const bool account = std::memcmp(blob, kAccountMagic, sizeof kAccountMagic) == 0;
  if (!account && std::memcmp(blob, kMagic, sizeof kMagic) != 0) return false;
  const std::size_t size = blobSize - kOverhead;
  if (size > static_cast<std::size_t>(INT32_MAX) || (plain == nullptr && size != 0) || capacity < size) return false;
  MachineSecret secret;
  if (!LoadSecret(false, secret) || !KeyFor(blob, secret)) return false;
  const unsigned char* nonce = blob + sizeof kMagic;
  const unsigned char* cipher = nonce + kNonceBytes;
  unsigned char tag[kTagBytes];
  std::memcpy(tag, cipher + size, kTagBytes);

  CipherContext gcm;
  int n = 0;
  unsigned char tail[16];
  const bool ok = gcm.context != nullptr &&
                  EVP_DecryptInit_ex(gcm.context, EVP_aes_256_gcm(), nullptr, secret.bytes, nonce) == 1 &&
                  EVP_DecryptUpdate(gcm.context, nullptr, &n, blob, sizeof kMagic) == 1 &&
                  (size == 0 || EVP_DecryptUpdate(gcm.context, plain, &n, cipher, static_cast<int>(size)) == 1) &&
                  EVP_CIPHER_CTX_ctrl(gcm.context, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
                  EVP_DecryptFinal_ex(gcm.context, tail, &n) == 1;
  if (!ok) {
    // Unauthenticated plaintext is never handed out.
    if (size > 0) SecureWipe(plain, size);
    return false;
  }
  plainSize = size;
  if (scope != nullptr) *scope = account ? ProtectionScope::Account : ProtectionScope::Machine;
  return true;
}

}  // namespace tavrin
