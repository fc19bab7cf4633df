#include "certificates/phone_logons.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/secret_bytes.h"
#include "certificates/file_replacement.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/secure_wipe.h"
#include "platform/utf16le.h"

namespace tavrin {

namespace {

constexpr unsigned char kMagic[] = {'T', 'V', 'L', '1'};
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHeaderBytes = sizeof kMagic + kSaltBytes;
constexpr std::size_t kSecretBytes = 32;
using Tag = std::array<unsigned char, 32>;

// One phone's file as read: its salt and the tags of its accounts, oldest first.
struct Logons {
  std::array<unsigned char, kSaltBytes> salt{};
  std::vector<Tag> tags;
};

WideString In(const WideString& folder, const char16_t* name) { return folder + kPathSeparator + name; }

// The PC's logon secret; false when there is none of the right size.
bool ReadSecret(const WideString& devicesFolder, SecretBytes& secret) {
  std::vector<unsigned char> bytes;
  const bool read =
      ReadWholeFile(In(devicesFolder, kLogonSecretFileName), kSecretBytes, bytes) && bytes.size() == kSecretBytes;
  if (read) secret = SecretBytes(bytes.data(), bytes.size());
  SecureWipe(bytes.data(), bytes.size());
  return read;
}

bool MakeSecret(const WideString& devicesFolder, SecretBytes& secret) {
  SecretBytes fresh(kSecretBytes);
  if (!RandomBytes(fresh.data(), fresh.size())) return false;
  if (ReplaceWholeFile(In(devicesFolder, kLogonSecretFileName), fresh.data(), fresh.size()) !=
      FileReplacement::Replaced)
    return false;
  secret = std::move(fresh);
  return true;
}

bool ReadLogons(const WideString& phoneFolder, Logons& logons) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(In(phoneFolder, kPhoneLogonsFileName), kHeaderBytes + kLoggedOnAccountsKept * sizeof(Tag),
                     bytes) ||
      bytes.size() < kHeaderBytes || (bytes.size() - kHeaderBytes) % sizeof(Tag) != 0 ||
      std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return false;
  std::memcpy(logons.salt.data(), bytes.data() + sizeof kMagic, kSaltBytes);
  for (std::size_t at = kHeaderBytes; at < bytes.size(); at += sizeof(Tag)) {
    Tag& tag = logons.tags.emplace_back();
    std::memcpy(tag.data(), bytes.data() + at, tag.size());
  }
  return true;
}

bool TagOf(const SecretBytes& secret, const Logons& logons, const WideString& account, Tag& tag) {
  std::vector<unsigned char> message(logons.salt.begin(), logons.salt.end());
  const std::string name = EncodeUtf16Le(account);
  message.insert(message.end(), name.begin(), name.end());
  std::size_t length = 0;
  return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(), message.data(),
                   message.size(), tag.data(), tag.size(), &length) != nullptr &&
         length == tag.size();
}

bool Holds(const Logons& logons, const Tag& tag) {
  for (const Tag& kept : logons.tags) {
    if (CRYPTO_memcmp(kept.data(), tag.data(), tag.size()) == 0) return true;
  }
  return false;
}

}  // namespace

bool HasLoggedOn(const WideString& devicesFolder, const WideString& phoneFolder, const WideString& account) {
  SecretBytes secret;
  Logons logons;
  Tag tag{};
  return ReadSecret(devicesFolder, secret) && ReadLogons(phoneFolder, logons) && TagOf(secret, logons, account, tag) &&
         Holds(logons, tag);
}

bool NoteLoggedOn(const WideString& devicesFolder, const WideString& phoneFolder, const WideString& account) {
  SecretBytes secret;
  if (!ReadSecret(devicesFolder, secret) && !MakeSecret(devicesFolder, secret)) return false;
  Logons logons;
  if (!ReadLogons(phoneFolder, logons)) {
    logons = Logons{};
    if (!RandomBytes(logons.salt.data(), logons.salt.size())) return false;
  }
  Tag tag{};
  if (!TagOf(secret, logons, account, tag)) return false;
  if (Holds(logons, tag)) return true;
  if (logons.tags.size() >= kLoggedOnAccountsKept) logons.tags.erase(logons.tags.begin());
  logons.tags.push_back(tag);
  std::vector<unsigned char> bytes(std::begin(kMagic), std::end(kMagic));
  bytes.insert(bytes.end(), logons.salt.begin(), logons.salt.end());
  for (const Tag& kept : logons.tags) bytes.insert(bytes.end(), kept.begin(), kept.end());
  return ReplaceWholeFile(In(phoneFolder, kPhoneLogonsFileName), bytes.data(), bytes.size()) ==
         FileReplacement::Replaced;
}

}  // namespace tavrin
