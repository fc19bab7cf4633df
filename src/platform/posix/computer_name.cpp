#include <unistd.h>

#include <cstdlib>

#include "platform/computer_name.h"

namespace tavrin {

namespace {
constexpr std::size_t kMaxComputerNameLength = 15;
}

bool ReadComputerName(WideString& out) noexcept {
  out.clear();
  try {
    std::string name;
    if (const char* configured = std::getenv("COMPUTERNAME"); configured != nullptr && *configured != '\0') {
      name = configured;
    } else {
      char host[256] = {};
      if (::gethostname(host, sizeof host - 1) != 0) return false;
      name = host;
    }
    WideString wide;
    if (!FromUtf8(name, wide)) return false;
    if (wide.size() > kMaxComputerNameLength) wide.resize(kMaxComputerNameLength);
    out = wide;
    return !out.empty();
  } catch (...) {
    return false;
  }
}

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
