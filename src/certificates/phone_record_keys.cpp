#include "certificates/phone_record_keys.h"

#include <algorithm>

namespace tavrin {

namespace {

constexpr PhoneTagFile kRecordKeys{kPhoneRecordKeysFileName, {'T', 'V', 'K', '1'}, kRecordKeysPerPhone};

}  // namespace

bool AdmitRecordKey(const WideString& devicesFolder, const WideString& phoneFolder, TagItem key, std::size_t limit) {
  return AddTagWithin(kRecordKeys, devicesFolder, phoneFolder, key, std::min(limit, kRecordKeysPerPhone));
}

bool ForgetRecordKey(const WideString& devicesFolder, const WideString& phoneFolder, TagItem key) {
  return RemoveTag(kRecordKeys, devicesFolder, phoneFolder, key);
}

}  // namespace tavrin
