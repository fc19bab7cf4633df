#include "base/module_settings.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/data_folders.h"

namespace tavrin {

namespace {

// The table's order; InterpretSettings reads the stored values by it.
enum SettingIndex : std::size_t {
  kPairing,
  kAllowedNetworks,
  kAllowLoopback,
  kBluetooth,
  kBluetoothRequiresPairedDevice,
  kDiscovery,
  kLogging,
};

const std::vector<SettingDefinition>& Table() {
  static const std::vector<SettingDefinition> table = {
      {"Pairing",
       SettingKind::Choice,
       "Open",
       {"Open", "AtThePc", "Off"},
       "Who may pair a new phone. Open: any device that reaches the PC over the network or Bluetooth. AtThePc: "
       "only while someone at the PC has chosen \"Pair a phone\" on the sign-in tile, for two minutes, and only "
       "the phone that shows the fingerprint the tile shows. Off: no new phone; phones paired before keep working."},
      {"AllowedNetworks",
       SettingKind::Networks,
       "",
       {},
       "The IPv4 networks (CIDR, such as 192.168.1.0/24, separated by commas) from which phones may reach the PC "
       "over TCP and discovery. A peer outside them is closed at once, or its datagram dropped, without a reply. "
       "Empty: every network."},
      {"AllowLoopback",
       SettingKind::Switch,
       "0",
       {},
       "1: programs of the PC itself (the loopback address) are served as phones, as test tools need (with "
       "AllowedNetworks set, they must also be within them, as 127.0.0.0/8 is). 0: they are refused, since no phone "
       "comes from the PC itself."},
      {"Bluetooth",
       SettingKind::Choice,
       "On",
       {"On", "Off"},
       "On: phones may also reach the PC over Bluetooth. Off: the Bluetooth server does not start."},
      {"BluetoothRequiresPairedDevice",
       SettingKind::Switch,
       "0",
       {},
       "1: the Bluetooth server asks Windows for authentication and encryption, so only a phone paired with "
       "Windows can connect. 0: any phone in range may connect."},
      {"Discovery",
       SettingKind::Choice,
       "On",
       {"On", "Off"},
       "On: the PC answers phones that look for it on the network (UDP port 4009). Off: it does not, and phones "
       "must be told its address."},
      {"Logging",
       SettingKind::Switch,
       "0",
       {},
       "1: the module writes its text log into the logs folder of its data folder (C:\\ProgramData\\Tavrin\\logs), "
       "as it does while the file enable_logs.log exists in the data folder. 0: only that file turns the log on."},
  };
  return table;
}

bool SameText(const std::string& a, const char* b) {
  const std::string other(b);
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The choice's index, or nothing when the value is none of them.
std::optional<std::size_t> Choice(const SettingDefinition& definition, const StoredSetting& stored) {
  if (stored.kind != StoredSetting::Kind::Text) return std::nullopt;
  for (std::size_t i = 0; i < definition.choices.size(); ++i) {
    if (SameText(stored.text, definition.choices[i])) return i;
  }
  return std::nullopt;
}

std::optional<bool> Switch(const StoredSetting& stored) {
  if (stored.kind == StoredSetting::Kind::Number && stored.number <= 1) return stored.number == 1;
  if (stored.kind != StoredSetting::Kind::Text) return std::nullopt;
  for (const char* on : {"1", "On", "true"}) {
    if (SameText(stored.text, on)) return true;
  }
  for (const char* off : {"0", "Off", "false"}) {
    if (SameText(stored.text, off)) return false;
  }
  return std::nullopt;
}

// a.b.c.d with each part 0 to 255, in host order.
std::optional<std::uint32_t> Ipv4Address(const std::string& text) {
  std::uint32_t address = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    while (at < text.size() && at - start < 3 && std::isdigit(static_cast<unsigned char>(text[at]))) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at == start || value > 255) return std::nullopt;
    address = (address << 8) | value;
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

std::optional<Ipv4Network> Network(const std::string& text) {
  const std::size_t slash = text.find('/');
  const std::optional<std::uint32_t> address = Ipv4Address(text.substr(0, slash));
  if (!address) return std::nullopt;
  int prefix = 32;
  if (slash != std::string::npos) {
    const std::string bits = text.substr(slash + 1);
    if (bits.empty() || bits.size() > 2 ||
        !std::all_of(bits.begin(), bits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
      return std::nullopt;
    prefix = std::stoi(bits);
    if (prefix > 32) return std::nullopt;
  }
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  // A network written with host bits set (10.1.2.3/8) means the network that holds the address.
  return Ipv4Network{*address & mask, mask};
}

std::optional<std::vector<Ipv4Network>> Networks(const StoredSetting& stored) {
  if (stored.kind != StoredSetting::Kind::Text) return std::nullopt;
  std::vector<Ipv4Network> networks;
  std::string item;
  for (std::size_t i = 0; i <= stored.text.size(); ++i) {
    const char c = i < stored.text.size() ? stored.text[i] : ',';
    if (c != ',' && c != ' ' && c != ';' && c != '\t') {
      item.push_back(c);
      continue;
    }
    if (item.empty()) continue;
    const std::optional<Ipv4Network> network = Network(item);
    if (!network) return std::nullopt;
    networks.push_back(*network);
    item.clear();
  }
  return networks;
}

// The value as the log and the host show it; a long one is cut.
std::string Shown(const StoredSetting& stored) {
  if (stored.kind == StoredSetting::Kind::Number) return std::to_string(stored.number);
  if (stored.kind != StoredSetting::Kind::Text) return "a value of a type no setting takes";
  std::string shown;
  for (const char c : stored.text.substr(0, 64)) shown.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
  return "\"" + shown + (stored.text.size() > 64 ? "...\"" : "\"");
}

}  // namespace

bool ModuleSettings::AllowsPeer(std::uint32_t ipv4) const noexcept {
  // Loopback is refused unless allowed; the networks, when given, bind every peer, loopback too.
  if (IsLoopbackIpv4(ipv4) && !allowLoopback) return false;
  if (allowedNetworks.empty()) return true;
  return std::any_of(allowedNetworks.begin(), allowedNetworks.end(),
                     [ipv4](const Ipv4Network& network) { return network.Contains(ipv4); });
}

std::span<const SettingDefinition> SettingDefinitions() { return Table(); }

SettingsReading InterpretSettings(std::span<const StoredSetting> stored) {
  SettingsReading reading;
  ModuleSettings& settings = reading.settings;
  const auto& table = Table();
  for (std::size_t i = 0; i < table.size() && i < stored.size(); ++i) {
    const StoredSetting& value = stored[i];
    if (value.kind == StoredSetting::Kind::Missing) continue;
    const SettingDefinition& definition = table[i];
    bool understood = false;
    switch (definition.kind) {
      case SettingKind::Choice:
        if (const auto choice = Choice(definition, value)) {
          understood = true;
          if (i == kPairing) settings.pairing = static_cast<PairingMode>(*choice);
          if (i == kBluetooth) settings.bluetooth = *choice == 0;
          if (i == kDiscovery) settings.discovery = *choice == 0;
        }
        break;
      case SettingKind::Switch:
        if (const auto on = Switch(value)) {
          understood = true;
          if (i == kAllowLoopback) settings.allowLoopback = *on;
          if (i == kBluetoothRequiresPairedDevice) settings.bluetoothRequiresPairedDevice = *on;
          if (i == kLogging) settings.logging = *on;
        }
        break;
      case SettingKind::Networks:
        if (auto networks = Networks(value)) {
          understood = true;
          settings.allowedNetworks = std::move(*networks);
        }
        break;
    }
    if (!understood) {
      reading.problems.push_back("Setting " + std::string(definition.name) + " in " + value.where + " is " +
                                 Shown(value) + ", which it does not take; it keeps its default \"" +
                                 definition.defaultValue + "\"");
    }
  }
  return reading;
}

SettingsReading ReadModuleSettings() {
  std::vector<const char*> names;
  for (const SettingDefinition& definition : Table()) names.push_back(definition.name);
  return InterpretSettings(ReadStoredSettings(names, DataFolder()));
}

}  // namespace tavrin
