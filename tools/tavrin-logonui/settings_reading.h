#pragma once
#include <filesystem>
#include <string>

#include "base/module_settings.h"

namespace tavrin::logonui {

// The module's settings as it reads them when LogonUI creates the provider: natively from the
// settings file in moduleDataFolder (the module's data folder), on Windows from the registry. The
// host reads them too, to report wrong values and to know which servers are off by setting.
SettingsReading ReadSettingsOfModule(const std::filesystem::path& moduleDataFolder);

// Why a server the settings switched off does not run, in words for the host's views.
inline constexpr char kDiscoveryOffText[] =
    "Discovery is Off in the module's settings: nothing answers on UDP port 4009, so phones must be told the PC's "
    "address";
inline constexpr char kBluetoothOffText[] = "Bluetooth is Off in the module's settings: the module serves no Bluetooth";
// Why no server runs at all: the module serves only from the console session's LogonUI.
inline constexpr char kOutsideConsoleText[] =
    "this process is not in the console session (a switched-away user or remote desktop): the module starts no "
    "server, since only the console's LogonUI serves phones";

}  // namespace tavrin::logonui
