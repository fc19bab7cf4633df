#include "platform/stored_settings.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/files.h"

namespace tavrin {

namespace {

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool SameName(const std::string& a, const char* b) {
  const std::string other(b);
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::vector<StoredSetting> ReadStoredSettings(std::span<const char* const> names, const WideString& dataFolder) {
  std::vector<StoredSetting> settings(names.size());
  const WideString path = dataFolder + kPathSeparator + kSettingsFileName;
  std::ifstream file(ToUtf8(path), std::ios::binary);
  if (!file) return settings;
  std::string contents(kMaxSettingsFileBytes, '\0');
  file.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  contents.resize(static_cast<std::size_t>(file.gcount()));
  std::size_t at = 0;
  while (at < contents.size()) {
    const std::size_t end = std::min(contents.find('\n', at), contents.size());
    const std::string line = Trimmed(contents.substr(at, end - at));
    at = end + 1;
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    const std::string name = Trimmed(line.substr(0, equals));
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The last line of a name holds, as a later edit of the file would mean.
      if (SameName(name, names[i]))
        settings[i] = {StoredSetting::Kind::Text, Trimmed(line.substr(equals + 1)), 0, ToUtf8(path)};
    }
  }
  return settings;
}

}  // namespace tavrin
