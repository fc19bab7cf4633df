#pragma once
#include <filesystem>
#include <string>

namespace tavrin::logonui {

// Every phone of a test on one machine comes from loopback, which the module refuses unless its
// AllowLoopback setting says otherwise: makes sure the module sees AllowLoopback=1, unless the
// stored settings already set AllowLoopback (to any value). Natively a line "AllowLoopback=1" is
// added to the settings file in moduleDataFolder (the module's data folder), keeping its other lines;
// on Windows the value is written under HKLM\SOFTWARE\Tavrin. False, with error, when it cannot be.
bool EnsureLoopbackAllowed(const std::filesystem::path& moduleDataFolder, std::string& error);

// The platform's write of AllowLoopback=1 (the settings file, or the registry).
bool StoreLoopbackAllowed(const std::filesystem::path& moduleDataFolder, std::string& error);

}  // namespace tavrin::logonui
