#pragma once
#include <cstddef>

#include "certificates/phone_tags.h"

namespace tavrin {

// The keys under which a pinned phone made records in the credential store, kept in its folder
// (devices/<uuid>/records, a PhoneTagFile of magic "TVK1" over each 32-byte key), so that one
// paired phone cannot fill the store's records under ever new keys. No key is kept.
inline constexpr char16_t kPhoneRecordKeysFileName[] = u"records";
// A phone needs one key; a few leave room for a reinstalled app that made a new one.
inline constexpr std::size_t kRecordKeysPerPhone = 4;

// Notes key as one of the phone's unless it already has limit others (at most kRecordKeysPerPhone);
// true when the key is the phone's now.
bool AdmitRecordKey(const WideString& devicesFolder, const WideString& phoneFolder, TagItem key,
                    std::size_t limit = kRecordKeysPerPhone) TAVRIN_REQUIRES(PinningLock());

// The key's record is gone: it no longer counts for the phone. False when that could not be kept.
bool ForgetRecordKey(const WideString& devicesFolder, const WideString& phoneFolder, TagItem key)
    TAVRIN_REQUIRES(PinningLock());

}  // namespace tavrin
