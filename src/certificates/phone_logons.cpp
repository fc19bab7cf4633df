#include "certificates/phone_logons.h"

#include <string>

#include "platform/utf16le.h"

namespace tavrin {

namespace {

constexpr PhoneTagFile kLogons{kPhoneLogonsFileName, {'T', 'V', 'L', '1'}, kLoggedOnAccountsKept};

TagItem NameBytes(const std::string& utf16) {
  return TagItem(reinterpret_cast<const unsigned char*>(utf16.data()), utf16.size());
}

}  // namespace

bool HasLoggedOn(const WideString& devicesFolder, const WideString& phoneFolder, const WideString& account) {
  const std::string name = EncodeUtf16Le(account);
  return HoldsTag(kLogons, devicesFolder, phoneFolder, NameBytes(name));
}

bool NoteLoggedOn(const WideString& devicesFolder, const WideString& phoneFolder, const WideString& account) {
  const std::string name = EncodeUtf16Le(account);
  return AddTag(kLogons, devicesFolder, phoneFolder, NameBytes(name));
}

}  // namespace tavrin
