#include "module_setting.h"

namespace tavrin::logonui {

bool ParseSettingAssignment(const std::string& assignment, std::string& name, std::string& value, std::string& error) {
  const std::size_t equals = assignment.find('=');
  name = assignment.substr(0, equals);
  value = equals == std::string::npos ? std::string() : assignment.substr(equals + 1);
  const auto storable = [](const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
  };
  if (equals == std::string::npos || name.empty() || !storable(name) || !storable(value) ||
      name.find_first_not_of(" \t") == std::string::npos || name[0] == '#') {
    error = "--setting wants NAME=VALUE, each on one line, the name not empty: " + assignment;
    return false;
  }
  return true;
}

}  // namespace tavrin::logonui
