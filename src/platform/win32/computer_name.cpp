#include "platform/computer_name.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/win32/wide_path.h"

namespace tavrin {

namespace {
// MAX_COMPUTERNAME_LENGTH and its terminator.
constexpr DWORD kNameBufferChars = MAX_COMPUTERNAME_LENGTH + 1;
}  // namespace

bool ReadComputerName(WideString& out) noexcept {
  out.clear();
  wchar_t name[kNameBufferChars] = {};
  DWORD size = kNameBufferChars;
  if (!GetComputerNameW(name, &size) || size == 0 || size >= kNameBufferChars) return false;
  try {
    out.assign(reinterpret_cast<const char16_t*>(name), size);
  } catch (...) {
    out.clear();
    return false;
  }
  return true;
}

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
