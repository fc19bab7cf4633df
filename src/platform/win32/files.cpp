#include "platform/files.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>

#include "platform/win32/wide_path.h"

namespace tavrin {

const char16_t kPathSeparator = u'\\';

bool PathExists(const WideString& path) noexcept {
  if (path.empty() || win32::HasEmbeddedZero(path)) return false;
  return PathFileExistsW(win32::AsWide(path)) != FALSE;
}

bool AppendToFile(const std::string& utf8Path, const std::string& bytes) noexcept {
  WideString path;
  if (!win32::WidePathFromUtf8(utf8Path, path)) return false;
  // FILE_APPEND_DATA alone makes every write land at the end of the file, whoever else writes to
  // it; readers and writers may hold it open meanwhile. Binary on purpose: callers already give
  // the CR LF line ends that the files' text format has.
  const HANDLE file = CreateFileW(win32::AsWide(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      ok = false;
      break;
    }
    done += written;
  }
  if (!CloseHandle(file)) ok = false;
  return ok;
}

}  // namespace tavrin
