#pragma once
// The administrator's settings the module reads at each provider creation, set by the host before
// it loads the module, as an administrator sets them.
#include <filesystem>
#include <string>

namespace tavrin::logonui {

// Splits NAME=VALUE at its first '='; false (with error) for an empty name, or a name or value
// that cannot be stored (a line break, a zero, or a name with '=').
bool ParseSettingAssignment(const std::string& assignment, std::string& name, std::string& value, std::string& error);

// Stores the setting where the module reads it: on Linux the line NAME=VALUE in the data folder's
// settings.ini under programData (lines of other names kept, lines of this name replaced); on
// Windows the text value NAME under HKLM\SOFTWARE\Tavrin, which is the machine's own setting.
bool StoreModuleSetting(const std::filesystem::path& programData, const std::string& name, const std::string& value,
                        std::string& error);

}  // namespace tavrin::logonui
