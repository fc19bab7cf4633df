#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "module_setting.h"
#include "platform/files.h"
#include "platform/stored_settings.h"

namespace tavrin::logonui {

namespace {

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The name a line sets, as the module reads it (blanks around it dropped, case folded); empty for a
// comment or a line without '='.
std::string NameOfLine(const std::string& line) {
  const std::size_t equals = line.find('=');
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (equals == std::string::npos || first == std::string::npos || line[first] == '#' || first >= equals) return {};
  const std::size_t last = line.find_last_not_of(" \t\r", equals - 1);
  return Lowercase(line.substr(first, last - first + 1));
}

}  // namespace

bool StoreModuleSetting(const std::filesystem::path& programData, const std::string& name, const std::string& value,
                        std::string& error) {
  namespace fs = std::filesystem;
  const fs::path folder = programData / "Tavrin";
  const fs::path file = folder / fs::path(std::u16string(kSettingsFileName));
  // Made as the module makes its data folder (owner-only), so setting a value widens nothing.
  const std::u8string folderUtf8 = folder.u8string();
  WideString folderText;
  std::error_code failure;
  if (!fs::exists(folder, failure) && (!FromUtf8(std::string(folderUtf8.begin(), folderUtf8.end()), folderText) ||
                                       !MakeFolder(folderText, FolderAccess::OwnerOnly))) {
    error = "cannot make the data folder " + folder.string();
    return false;
  }
  std::vector<std::string> lines;
  if (std::ifstream in(file, std::ios::binary); in) {
    std::string contents(kMaxSettingsFileBytes, '\0');
    in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    contents.resize(static_cast<std::size_t>(in.gcount()));
    std::istringstream reader(contents);
    for (std::string line; std::getline(reader, line);) {
      if (NameOfLine(line) != Lowercase(name)) lines.push_back(line);
    }
  }
  lines.push_back(name + "=" + value);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    if (!out.flush()) {
      error = "cannot write " + file.string();
      return false;
    }
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, failure);
  return true;
}

}  // namespace tavrin::logonui
