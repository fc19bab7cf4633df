#include <windows.h>

#include <string>

#include "module_setting.h"
#include "platform/wide_text.h"

namespace tavrin::logonui {

bool StoreModuleSetting(const std::filesystem::path& /*programData*/, const std::string& name, const std::string& value,
                        std::string& error) {
  WideString wideName;
  WideString wideValue;
  if (!FromUtf8(name, wideName) || !FromUtf8(value, wideValue)) {
    error = "--setting takes UTF-8 text: " + name;
    return false;
  }
  HKEY key = nullptr;
  // The 64-bit view, which the module reads in both bitnesses.
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tavrin", 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    const DWORD bytes = static_cast<DWORD>((wideValue.size() + 1) * sizeof(wchar_t));
    result = RegSetValueExW(key, reinterpret_cast<const wchar_t*>(wideName.c_str()), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(wideValue.c_str()), bytes);
    RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS) {
    error = "cannot set " + name + " under HKLM\\SOFTWARE\\Tavrin (error " + std::to_string(result) +
            "; it takes an administrator)";
    return false;
  }
  return true;
}

}  // namespace tavrin::logonui
