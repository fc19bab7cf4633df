#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/stored_settings.h"

namespace tavrin {

// Who may pair a new phone: anyone who reaches the module (Open), only while someone at the PC has
// opened pairing from the tile (AtThePc), or nobody (Off).
enum class PairingMode { Open, AtThePc, Off };

// An IPv4 network, address and mask in host order.
struct Ipv4Network {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  bool Contains(std::uint32_t ipv4) const noexcept { return (ipv4 & mask) == address; }
};

// A loopback address (127.0.0.0/8, host order): a program of the PC itself.
inline bool IsLoopbackIpv4(std::uint32_t ipv4) noexcept { return (ipv4 >> 24) == 127; }

// What an administrator decides about the module, read each time LogonUI creates the provider.
// The defaults are the module's behaviour without settings, but for loopback: a program of the PC
// itself is not a phone.
struct ModuleSettings {
  PairingMode pairing = PairingMode::Open;
  std::vector<Ipv4Network> allowedNetworks;  // empty: every network
  bool allowLoopback = false;
  bool bluetooth = true;
  bool bluetoothRequiresPairedDevice = false;
  bool discovery = true;
  bool logging = false;  // the text log, as the switch file turns it on

  // Whether a TCP or UDP peer at this IPv4 address (host order) may reach the module: a loopback
  // peer only with allowLoopback, and any peer only from within allowedNetworks when they are given.
  bool AllowsPeer(std::uint32_t ipv4) const noexcept;
};

// One setting of the table: its name (the registry value's, the settings file's), the kind of value
// it takes, its default as an administrator would write it, and what it does.
enum class SettingKind {
  Choice,    // one of choices, as text (REG_SZ), case-insensitive
  Switch,    // 1 or 0 (REG_DWORD, or the text 1, 0, On, Off, true, false)
  Networks,  // IPv4 networks in CIDR form (a.b.c.d/n or a.b.c.d), separated by commas or spaces
};
struct SettingDefinition {
  const char* name;
  SettingKind kind;
  const char* defaultValue;
  std::vector<const char*> choices;  // Choice only
  const char* explanation;
};

// Every setting the module reads, in one table: the code, the templates and the documents follow it.
std::span<const SettingDefinition> SettingDefinitions();

// The settings as read, and a line for each value that was wrong and fell back to its default.
struct SettingsReading {
  ModuleSettings settings;
  std::vector<std::string> problems;
};

// What the stored values mean, one per SettingDefinitions() entry in its order (a shorter list
// leaves the rest at their defaults).
SettingsReading InterpretSettings(std::span<const StoredSetting> stored);

// Reads and interprets the stored settings (natively those of the data folder in force); the caller
// logs the problems.
SettingsReading ReadModuleSettings();

}  // namespace tavrin
