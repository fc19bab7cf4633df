#include "platform/computer_name.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/win32/wide_path.h"

namespace tavrin {

bool ToSingleByteText(const WideString& text, std::size_t maxChars, std::string& out) noexcept {
  out.clear();
  try {
    // The text up to its first zero unit, as the C runtime reads it.
    std::vector<char> converted(maxChars + 1, '\0');
    std::size_t written = 0;
    if (wcstombs_s(&written, converted.data(), converted.size(), win32::AsWide(text), maxChars) != 0) return false;
    out = converted.data();
    return true;
  } catch (...) {
    out.clear();
    return false;
  }
}

}  // namespace tavrin
