#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "host_system.h"

namespace tavrin::logonui {

std::string LoginName() {
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr) {
    return entry->pw_name;
  }
  if (const auto user = Environment("USER")) return *user;
  return "user";
}

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

std::filesystem::path DefaultDataFolder() {
  if (const auto data = Environment("XDG_DATA_HOME")) return std::filesystem::path(*data) / "tavrin-logonui";
  const auto home = Environment("HOME");
  return std::filesystem::path(home ? *home : ".") / ".local" / "share" / "tavrin-logonui";
}

std::filesystem::path ModuleProgramData(const std::filesystem::path& dataFolder) { return dataFolder; }

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool SetEnvironment(const char* name, const std::string& value) { return ::setenv(name, value.c_str(), 1) == 0; }

std::FILE* TakeEventOutput() {
  std::fflush(stdout);
  const int events = ::dup(STDOUT_FILENO);
  if (events < 0) return nullptr;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(events);
    return nullptr;
  }
  std::FILE* stream = ::fdopen(events, "w");
  if (stream == nullptr) ::close(events);
  return stream;
}

bool IsTerminal(std::FILE* stream) { return stream != nullptr && ::isatty(::fileno(stream)) == 1; }

std::FILE* OpenForReading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

std::string BluetoothOffReason() {
  if (Environment("TAVRIN_BLUETOOTH_DIR")) return {};
  // The module then logs "Failed to get bluetooth socket! 97" (EAFNOSUPPORT) on every start.
  return "Bluetooth is off: no radio was given (the stand-in radio is the folder named by TAVRIN_BLUETOOTH_DIR), "
         "so the module serves TCP and UDP only.";
}

bool RunningUnderWine() { return false; }

}  // namespace tavrin::logonui
