#include "platform/computer_name.h"

#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"

namespace tavrin {

bool ReadComputerName(WideString& out) noexcept {
  out.clear();
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size) || size == 0 || size > MAX_COMPUTERNAME_LENGTH) return false;
  try {
    out.assign(AsUtf16(name), size);
  } catch (...) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace tavrin
