#include "certificates/phone_tags.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/secret_bytes.h"
#include "certificates/file_replacement.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/secure_wipe.h"

namespace tavrin {

namespace {

constexpr std::size_t kMagicBytes = 4;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHeaderBytes = kMagicBytes + kSaltBytes;
constexpr std::size_t kSecretBytes = 32;
using Tag = std::array<unsigned char, 32>;

// One phone's file as read: its salt and its tags, oldest first.
struct Tags {
  std::array<unsigned char, kSaltBytes> salt{};
  std::vector<Tag> tags;
};

WideString In(const WideString& folder, const char16_t* name) { return folder + kPathSeparator + name; }

// The PC's phone secret; false when there is none of the right size.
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

bool ReadTags(const PhoneTagFile& kind, const WideString& phoneFolder, Tags& read) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(In(phoneFolder, kind.name), kHeaderBytes + kind.kept * sizeof(Tag), bytes) ||
      bytes.size() < kHeaderBytes || (bytes.size() - kHeaderBytes) % sizeof(Tag) != 0 ||
      std::memcmp(bytes.data(), kind.magic, kMagicBytes) != 0)
    return false;
  std::memcpy(read.salt.data(), bytes.data() + kMagicBytes, kSaltBytes);
  for (std::size_t at = kHeaderBytes; at < bytes.size(); at += sizeof(Tag)) {
    Tag& tag = read.tags.emplace_back();
    std::memcpy(tag.data(), bytes.data() + at, tag.size());
  }
  return true;
}

bool WriteTags(const PhoneTagFile& kind, const WideString& phoneFolder, const Tags& tags) {
  std::vector<unsigned char> bytes(kind.magic, kind.magic + kMagicBytes);
  bytes.insert(bytes.end(), tags.salt.begin(), tags.salt.end());
  for (const Tag& kept : tags.tags) bytes.insert(bytes.end(), kept.begin(), kept.end());
  return ReplaceWholeFile(In(phoneFolder, kind.name), bytes.data(), bytes.size()) == FileReplacement::Replaced;
}

bool TagOf(const SecretBytes& secret, const Tags& tags, TagItem item, Tag& tag) {
  std::vector<unsigned char> message(tags.salt.begin(), tags.salt.end());
  message.insert(message.end(), item.begin(), item.end());
  std::size_t length = 0;
  const bool made = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(), message.data(),
                              message.size(), tag.data(), tag.size(), &length) != nullptr &&
                    length == tag.size();
  SecureWipe(message.data(), message.size());
  return made;
}

std::vector<Tag>::iterator Find(Tags& tags, const Tag& tag) {
  return std::find_if(tags.tags.begin(), tags.tags.end(),
                      [&](const Tag& kept) { return CRYPTO_memcmp(kept.data(), tag.data(), tag.size()) == 0; });
}

// The phone's tags and item's tag among them, making the secret and a fresh file's salt as needed.
bool Prepare(const PhoneTagFile& kind, const WideString& devicesFolder, const WideString& phoneFolder, TagItem item,
             Tags& tags, Tag& tag) {
  SecretBytes secret;
  if (!ReadSecret(devicesFolder, secret) && !MakeSecret(devicesFolder, secret)) return false;
  if (!ReadTags(kind, phoneFolder, tags)) {
    tags = Tags{};
    if (!RandomBytes(tags.salt.data(), tags.salt.size())) return false;
  }
  return TagOf(secret, tags, item, tag);
}

}  // namespace

bool HoldsTag(const PhoneTagFile& kind, const WideString& devicesFolder, const WideString& phoneFolder, TagItem item) {
  SecretBytes secret;
  Tags tags;
  Tag tag{};
  return ReadSecret(devicesFolder, secret) && ReadTags(kind, phoneFolder, tags) && TagOf(secret, tags, item, tag) &&
         Find(tags, tag) != tags.tags.end();
}

bool AddTag(const PhoneTagFile& kind, const WideString& devicesFolder, const WideString& phoneFolder, TagItem item) {
  Tags tags;
  Tag tag{};
  if (!Prepare(kind, devicesFolder, phoneFolder, item, tags, tag)) return false;
  if (Find(tags, tag) != tags.tags.end()) return true;
  if (tags.tags.size() >= kind.kept) tags.tags.erase(tags.tags.begin());
  tags.tags.push_back(tag);
  return WriteTags(kind, phoneFolder, tags);
}

bool AddTagWithin(const PhoneTagFile& kind, const WideString& devicesFolder, const WideString& phoneFolder,
                  TagItem item, std::size_t limit) {
  Tags tags;
  Tag tag{};
  if (!Prepare(kind, devicesFolder, phoneFolder, item, tags, tag)) return false;
  if (Find(tags, tag) != tags.tags.end()) return true;
  if (tags.tags.size() >= std::min(limit, kind.kept)) return false;
  tags.tags.push_back(tag);
  return WriteTags(kind, phoneFolder, tags);
}

bool RemoveTag(const PhoneTagFile& kind, const WideString& devicesFolder, const WideString& phoneFolder, TagItem item) {
  SecretBytes secret;
  Tags tags;
  Tag tag{};
  if (!ReadSecret(devicesFolder, secret) || !ReadTags(kind, phoneFolder, tags)) return true;
  if (!TagOf(secret, tags, item, tag)) return false;
  const auto found = Find(tags, tag);
  if (found == tags.tags.end()) return true;
  tags.tags.erase(found);
  return WriteTags(kind, phoneFolder, tags);
}

}  // namespace tavrin
