#include "loopback_setting.h"

#include "platform/stored_settings.h"
#include "platform/wide_text.h"

namespace tavrin::logonui {

bool EnsureLoopbackAllowed(const std::filesystem::path& moduleDataFolder, std::string& error) {
  const std::u8string utf8 = moduleDataFolder.u8string();
  WideString folder;
  if (!FromUtf8(std::string(utf8.begin(), utf8.end()), folder)) {
    error = "the data folder's name is not valid text";
    return false;
  }
  const char* const names[] = {"AllowLoopback"};
  const std::vector<StoredSetting> stored = ReadStoredSettings(names, folder);
  // An administrator's own value, right or wrong, is theirs to keep.
  if (!stored.empty() && stored.front().kind != StoredSetting::Kind::Missing) return true;
  return StoreLoopbackAllowed(moduleDataFolder, error);
}

}  // namespace tavrin::logonui
