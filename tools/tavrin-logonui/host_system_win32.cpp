#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <lmcons.h>

#include <cstdlib>
#include <vector>

#include "host_system.h"
#include "platform/winapi/system_api.h"

namespace tavrin::logonui {

namespace {

std::string Utf8(const wchar_t* text, int length = -1) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length < 0) out.pop_back();  // the terminator counted in size
  return out;
}

std::wstring Wide(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  out.pop_back();
  return out;
}

}  // namespace

std::string LoginName() {
  wchar_t name[UNLEN + 1] = {};
  DWORD size = UNLEN + 1;
  if (::GetUserNameW(name, &size) && name[0] != L'\0') return Utf8(name);
  if (const auto user = Environment("USERNAME")) return *user;
  return "user";
}

std::filesystem::path ExecutableFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    if (buffer.size() >= 32768) return {};  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path DefaultDataFolder() {
  if (const auto data = Environment("LOCALAPPDATA")) return std::filesystem::path(Wide(*data)) / "tavrin-logonui";
  return std::filesystem::path("tavrin-logonui");
}

std::filesystem::path ModuleProgramData(const std::filesystem::path&) {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  std::filesystem::path folder;
  if (SUCCEEDED(hr) && path != nullptr) folder = std::filesystem::path(std::wstring(path));
  ::CoTaskMemFree(path);
  return folder;
}

std::optional<std::string> Environment(const char* name) {
  const wchar_t* value = ::_wgetenv(Wide(name).c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return Utf8(value);
}

// Through the C runtime, which passes the change on to the process's environment block.
bool SetEnvironment(const char* name, const std::string& value) {
  return ::_wputenv_s(Wide(name).c_str(), Wide(value).c_str()) == 0;
}

std::FILE* TakeEventOutput() {
  std::fflush(stdout);
  const int events = ::_dup(::_fileno(stdout));
  if (events < 0) return nullptr;
  if (::_dup2(::_fileno(stderr), ::_fileno(stdout)) < 0) {
    ::_close(events);
    return nullptr;
  }
  // Events end their lines with LF alone, as on Linux.
  ::_setmode(events, _O_BINARY);
  std::FILE* stream = ::_fdopen(events, "wb");
  if (stream == nullptr) ::_close(events);
  return stream;
}

bool IsTerminal(std::FILE* stream) { return stream != nullptr && ::_isatty(::_fileno(stream)) != 0; }

std::FILE* OpenForReading(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"rb"); }

std::string BluetoothOffReason() { return {}; }

bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tavrin::logonui
