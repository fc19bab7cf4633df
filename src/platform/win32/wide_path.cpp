#include "platform/win32/wide_path.h"

#include <windows.h>

#include <climits>

namespace tavrin::win32 {

bool WidePathFromUtf8(const std::string& utf8Path, WideString& out) noexcept {
  out.clear();
  if (utf8Path.empty() || utf8Path.size() > static_cast<std::size_t>(INT_MAX) ||
      utf8Path.find('\0') != std::string::npos) {
    return false;
  }
  const int inputLength = static_cast<int>(utf8Path.size());
  // MB_ERR_INVALID_CHARS: a malformed path fails instead of naming some other file.
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.data(), inputLength, nullptr, 0);
  if (needed <= 0) return false;
  try {
    WideString converted(static_cast<std::size_t>(needed), u'\0');
    const int written = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.data(), inputLength,
                                            reinterpret_cast<wchar_t*>(converted.data()), needed);
    if (written != needed) return false;
    out = std::move(converted);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tavrin::win32
