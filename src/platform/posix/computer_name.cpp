#include "platform/computer_name.h"

namespace tavrin {

bool ToSingleByteText(const WideString& text, std::size_t maxChars, std::string& out) noexcept {
  out.clear();
  try {
    std::string converted;
    for (std::size_t i = 0; i < text.size() && i < maxChars; ++i) {
      const char16_t c = text[i];
      if (c == 0) break;
      if (c > 0xFF) return false;
      converted.push_back(static_cast<char>(c));
    }
    out = converted;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tavrin
