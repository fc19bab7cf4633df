#pragma once
#include <cstddef>
#include <span>

#include "certificates/pinning_lock.h"
#include "platform/wide_text.h"

namespace tavrin {

// A set of things a pinned phone is known by, kept in its folder without the things themselves:
// the file holds a 4-byte magic, a random salt of its own and, per item, HMAC-SHA-256 under the
// PC's phone secret (devices/logons.key, 32 random bytes made at the first note) of the salt and
// the item's bytes. A file that is not of its kind holds nothing, and the next note replaces it.
// Both files are replaced whole by draft and rename.
inline constexpr char16_t kLogonSecretFileName[] = u"logons.key";

struct PhoneTagFile {
  const char16_t* name;    // in the phone's folder
  unsigned char magic[4];  // tells one kind of file from another
  std::size_t kept;        // the most items held; beyond it the one noted first is dropped
};

using TagItem = std::span<const unsigned char>;

// Whether the phone's file holds item.
bool HoldsTag(const PhoneTagFile& kind, const WideString& devicesFolder, const WideString& phoneFolder, TagItem item)
    TAVRIN_REQUIRES(PinningLock());

// Adds item (making the PC's secret when there is none). False when it could not be kept.
bool AddTag(const PhoneTagFile& kind, const WideString& devicesFolder, const WideString& phoneFolder, TagItem item)
    TAVRIN_REQUIRES(PinningLock());

// Adds item unless the file already holds limit others; true when it is held now.
bool AddTagWithin(const PhoneTagFile& kind, const WideString& devicesFolder, const WideString& phoneFolder,
                  TagItem item, std::size_t limit) TAVRIN_REQUIRES(PinningLock());

// Takes item out; true when the file does not hold it afterwards.
bool RemoveTag(const PhoneTagFile& kind, const WideString& devicesFolder, const WideString& phoneFolder, TagItem item)
    TAVRIN_REQUIRES(PinningLock());

}  // namespace tavrin
