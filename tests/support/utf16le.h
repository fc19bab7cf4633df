#pragma once
#include <span>
#include <string>
#include <vector>

#include "platform/utf16le.h"

namespace tavrin::testing {

// A text's UTF-16LE bytes, as the phone sends and the store keeps account names, passwords and
// record texts; it converts to the byte views the store takes.
struct Le {
  explicit Le(const std::u16string& text) {
    const std::string encoded = EncodeUtf16Le(text);
    bytes.assign(encoded.begin(), encoded.end());
  }
  operator std::span<const unsigned char>() const { return {bytes.data(), bytes.size()}; }
  std::vector<unsigned char> bytes;
};

}  // namespace tavrin::testing
