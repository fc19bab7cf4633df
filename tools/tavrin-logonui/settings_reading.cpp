#include "settings_reading.h"

#include <vector>

#include "platform/stored_settings.h"
#include "platform/wide_text.h"

namespace tavrin::logonui {

SettingsReading ReadSettingsOfModule(const std::filesystem::path& moduleDataFolder) {
  std::vector<const char*> names;
  for (const SettingDefinition& definition : SettingDefinitions()) names.push_back(definition.name);
  const std::u8string utf8 = moduleDataFolder.u8string();
  WideString folder;
  if (!FromUtf8(std::string(utf8.begin(), utf8.end()), folder)) folder.clear();
  return InterpretSettings(ReadStoredSettings(names, folder));
}

}  // namespace tavrin::logonui
