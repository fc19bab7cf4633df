#include "platform/stored_settings.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_path.h"

namespace tavrin {

namespace {

// Group Policy's key first: a policy wins over what an installer or an administrator set.
constexpr const wchar_t* kSettingKeys[] = {L"SOFTWARE\\Policies\\Tavrin", L"SOFTWARE\\Tavrin"};
constexpr const char* kSettingKeyNames[] = {"HKLM\\SOFTWARE\\Policies\\Tavrin", "HKLM\\SOFTWARE\\Tavrin"};
// Far above any setting's text (a list of networks included).
constexpr DWORD kMaxValueBytes = 16 * 1024;

// The value under an open key; Missing when the key does not hold it.
StoredSetting ReadValue(HKEY key, const WideString& name, const char* where) {
  StoredSetting setting;
  std::vector<BYTE> data(kMaxValueBytes + sizeof(wchar_t));
  DWORD type = 0;
  DWORD size = kMaxValueBytes;
  const LONG result = RegQueryValueExW(key, win32::AsWide(name), nullptr, &type, data.data(), &size);
  if (result == ERROR_FILE_NOT_FOUND) return setting;
  setting.where = where;
  if (result != ERROR_SUCCESS) {
    setting.kind = StoredSetting::Kind::Unusable;  // too long, or unreadable
    return setting;
  }
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD value = 0;
    CopyMemory(&value, data.data(), sizeof value);
    setting.kind = StoredSetting::Kind::Number;
    setting.number = value;
    return setting;
  }
  if (type != REG_SZ || size % sizeof(wchar_t) != 0) {
    setting.kind = StoredSetting::Kind::Unusable;
    return setting;
  }
  // The stored text need not end in a terminator; the units up to the first one are the value.
  WideString text(reinterpret_cast<const char16_t*>(data.data()), size / sizeof(wchar_t));
  text.resize(text.find(u'\0') == WideString::npos ? text.size() : text.find(u'\0'));
  setting.kind = StoredSetting::Kind::Text;
  setting.text = ToUtf8(text);
  return setting;
}

}  // namespace

std::vector<StoredSetting> ReadStoredSettings(std::span<const char* const> names, const WideString& /*dataFolder*/) {
  std::vector<StoredSetting> settings(names.size());
  for (std::size_t k = 0; k < std::size(kSettingKeys); ++k) {
    HKEY key = nullptr;
    // The 64-bit view, where the installers write, also for a 32-bit module on 64-bit Windows.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingKeys[k], 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      continue;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (settings[i].kind != StoredSetting::Kind::Missing) continue;
      settings[i] = ReadValue(key, WidenAscii(names[i]), kSettingKeyNames[k]);
    }
    RegCloseKey(key);
  }
  return settings;
}

}  // namespace tavrin
