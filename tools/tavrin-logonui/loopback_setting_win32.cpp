#include <windows.h>

#include "loopback_setting.h"

namespace tavrin::logonui {

bool StoreLoopbackAllowed(const std::filesystem::path&, std::string& error) {
  // The machine key the module reads after the policy key; the 64-bit view, as the module reads it.
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tavrin", 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    error = "cannot open HKLM\\SOFTWARE\\Tavrin to set AllowLoopback (run as an administrator, or give --no-loopback)";
    return false;
  }
  const DWORD on = 1;
  const bool written = RegSetValueExW(key, L"AllowLoopback", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on),
                                      sizeof on) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!written) error = "cannot set AllowLoopback under HKLM\\SOFTWARE\\Tavrin";
  return written;
}

}  // namespace tavrin::logonui
