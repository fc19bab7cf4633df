#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/module_settings.h"

namespace tavrin {
namespace {

// The installers take the settings that tools/installer/settings.txt lists (their properties,
// switches and parameters, and the checks of their values, are made from it): the list must be the
// module's table, so an installer can neither miss a setting nor check a value by other rules.
struct ListedSetting {
  std::string name;
  std::string kind;
  std::vector<std::string> choices;
};

std::vector<ListedSetting> InstallerList() {
  std::ifstream file(TAVRIN_INSTALLER_SETTINGS_FILE);
  std::vector<ListedSetting> listed;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    ListedSetting setting;
    words >> setting.name >> setting.kind;
    for (std::string choice; words >> choice;) setting.choices.push_back(choice);
    listed.push_back(setting);
  }
  return listed;
}

const char* KindName(SettingKind kind) {
  switch (kind) {
    case SettingKind::Choice:
      return "Choice";
    case SettingKind::Switch:
      return "Switch";
    case SettingKind::Networks:
      return "Networks";
  }
  return "?";
}

TEST(InstallerSettings, ListIsTheModulesTable) {
  const std::vector<ListedSetting> listed = InstallerList();
  const auto table = SettingDefinitions();
  ASSERT_EQ(listed.size(), table.size()) << TAVRIN_INSTALLER_SETTINGS_FILE << " lists every setting, once";
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(listed[i].name, table[i].name);
    EXPECT_EQ(listed[i].kind, KindName(table[i].kind));
    EXPECT_EQ(listed[i].choices, std::vector<std::string>(table[i].choices.begin(), table[i].choices.end()));
  }
}

}  // namespace
}  // namespace tavrin
