// Prints the Group Policy administrative templates made from the module's settings table, and
// reads policy values as the module does, so a test can hold the shipped templates to the code.
//
//   tavrin-policy-templates admx                 Tavrin.admx on standard output
//   tavrin-policy-templates adml                 en-US/Tavrin.adml on standard output
//   tavrin-policy-templates write FOLDER         both, as FOLDER/Tavrin.admx and FOLDER/en-US/Tavrin.adml
//   tavrin-policy-templates read NAME=dword:N|NAME=sz:TEXT ...
//                                                what the module takes from those values: one
//                                                "Name=value" line per setting, then "problem: ..."
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/module_settings.h"
#include "policy_templates.h"

namespace {

using tavrin::ModuleSettings;
using tavrin::SettingDefinition;
using tavrin::StoredSetting;

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

std::string Networks(const ModuleSettings& settings) {
  std::string text;
  for (const tavrin::Ipv4Network& network : settings.allowedNetworks) {
    if (!text.empty()) text += ',';
    const std::uint32_t a = network.address;
    int prefix = 0;
    for (std::uint32_t mask = network.mask; mask != 0; mask <<= 1) ++prefix;
    text += std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 255) + '.' + std::to_string((a >> 8) & 255) +
            '.' + std::to_string(a & 255) + '/' + std::to_string(prefix);
  }
  return text;
}

// A setting as the module took it, written as an administrator would store it; "?" for a setting
// of the table this tool does not know, so that the templates' test fails until it does.
std::string Taken(const SettingDefinition& definition, const ModuleSettings& s) {
  const std::string name = definition.name;
  const auto onOff = [](bool on) { return std::string(on ? "On" : "Off"); };
  const auto oneZero = [](bool on) { return std::string(on ? "1" : "0"); };
  if (name == "Pairing") return definition.choices[static_cast<std::size_t>(s.pairing)];
  if (name == "AllowedNetworks") return Networks(s);
  if (name == "AllowLoopback") return oneZero(s.allowLoopback);
  if (name == "Bluetooth") return onOff(s.bluetooth);
  if (name == "BluetoothRequiresPairedDevice") return oneZero(s.bluetoothRequiresPairedDevice);
  if (name == "Discovery") return onOff(s.discovery);
  if (name == "Logging") return oneZero(s.logging);
  return "?";
}

int Read(int argc, char** argv) {
  const auto table = tavrin::SettingDefinitions();
  std::vector<StoredSetting> stored(table.size());
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.find('=');
    const std::size_t colon = argument.find(':', equals == std::string::npos ? 0 : equals);
    if (equals == std::string::npos || colon == std::string::npos) {
      std::fprintf(stderr, "not NAME=dword:N or NAME=sz:TEXT: %s\n", argument.c_str());
      return 2;
    }
    const std::string name = argument.substr(0, equals);
    const std::string type = argument.substr(equals + 1, colon - equals - 1);
    const std::string value = argument.substr(colon + 1);
    StoredSetting setting{StoredSetting::Kind::Text, value, 0, "the policy"};
    if (type == "dword") {
      setting = {StoredSetting::Kind::Number, {}, static_cast<std::uint32_t>(std::stoul(value)), "the policy"};
    } else if (type != "sz") {
      std::fprintf(stderr, "unknown type %s\n", type.c_str());
      return 2;
    }
    std::size_t at = 0;
    while (at < table.size() && name != table[at].name) ++at;
    if (at == table.size()) {
      std::fprintf(stderr, "no setting %s\n", name.c_str());
      return 2;
    }
    stored[at] = setting;
  }
  const tavrin::SettingsReading reading = tavrin::InterpretSettings(stored);
  for (const SettingDefinition& definition : table)
    std::printf("%s=%s\n", definition.name, Taken(definition, reading.settings).c_str());
  for (const std::string& problem : reading.problems) std::printf("problem: %s\n", problem.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const auto table = tavrin::SettingDefinitions();
  if (command == "admx" && argc == 2) return std::fputs(tavrin::policy::AdmxText(table).c_str(), stdout) < 0;
  if (command == "adml" && argc == 2) return std::fputs(tavrin::policy::AdmlText(table).c_str(), stdout) < 0;
  if (command == "write" && argc == 3) {
    const std::filesystem::path folder = argv[2];
    const bool written = WriteFile(folder / "Tavrin.admx", tavrin::policy::AdmxText(table)) &&
                         WriteFile(folder / "en-US" / "Tavrin.adml", tavrin::policy::AdmlText(table));
    if (!written) std::fprintf(stderr, "could not write the templates into %s\n", argv[2]);
    return written ? 0 : 1;
  }
  if (command == "read") return Read(argc, argv);
  std::fprintf(stderr,
               "usage: tavrin-policy-templates admx | adml | write FOLDER | read NAME=dword:N|NAME=sz:TEXT ...\n");
  return 2;
}
