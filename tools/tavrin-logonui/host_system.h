#pragma once
// The host's own needs from the operating system (the module's are in src/platform/).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::logonui {

// The name of the account running the host: the default Windows user.
std::string LoginName();

// The folder of the running executable; empty when unknown.
std::filesystem::path ExecutableFolder();

// The default data folder: "tavrin-logonui" under the user's data home.
std::filesystem::path DefaultDataFolder();

// The ProgramData folder the module will use, once the host has entered its data folder: that
// folder on Linux (the stand-in reads PROGRAMDATA), the system's own on Windows, where nothing a
// process sets moves it. Empty when the system does not say.
std::filesystem::path ModuleProgramData(const std::filesystem::path& dataFolder);

std::optional<std::string> Environment(const char* name);
bool SetEnvironment(const char* name, const std::string& value);

// Keeps the process's standard output for the host's events alone: returns a stream on it and
// points the standard output that everything else writes to (the module's console trace) at the
// standard error. Null when the descriptors cannot be duplicated.
std::FILE* TakeEventOutput();

bool IsTerminal(std::FILE* stream);

// Opens a file to read its bytes; null when it cannot be opened.
std::FILE* OpenForReading(const std::filesystem::path& path);

// Why the module this host loads will have no Bluetooth, in words for the host's views; empty where
// it may have it: a stand-in radio was given, or Windows, whose radios the module finds itself.
std::string BluetoothOffReason();

// Whether the host runs under Wine (which lacks some of the credential calls); never on Linux.
bool RunningUnderWine();

}  // namespace tavrin::logonui
