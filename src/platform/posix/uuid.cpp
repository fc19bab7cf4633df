#include "platform/uuid.h"

#include "platform/random.h"
#include "platform/secure_wipe.h"

namespace tavrin {

// A random (version 4, RFC 4122 variant) UUID, as UuidCreate makes them.
bool CreateUuidText(std::span<char, kUuidTextLength + 1> text) noexcept {
  unsigned char bytes[16];
  if (!RandomBytes(bytes, sizeof bytes)) return false;
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char kDigits[] = "0123456789abcdef";
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kDigits[bytes[i] >> 4];
    text[at++] = kDigits[bytes[i] & 0x0F];
  }
  text[at] = '\0';
  SecureWipe(bytes, sizeof bytes);
  return true;
}

}  // namespace tavrin
