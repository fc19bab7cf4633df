// A stand-in Winsparkle_Tavrin.dll for the tests: the five calls the module makes, each appended as
// one UTF-8 line to the file that TAVRIN_WINSPARKLE_RECORD names (nothing is recorded without it),
// so a test can check the settings the module gave and the update request it made. No update is
// ever looked for. Exports come from the updater's own definition file, so the names and the C
// calling convention are those the module's import library expects.
#include <windows.h>

#include <string>

#include "utf8_text.h"

namespace {

using tavrin::testing::Utf8;

// One line per call: line breaks inside an argument (the PEM key) are written as \n.
std::string OneLine(const char* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n') {
      out += "\\n";
    } else if (*c != '\r') {
      out += *c;
    }
  }
  return out;
}

void Record(const std::string& line) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TAVRIN_WINSPARKLE_RECORD", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  HANDLE file =
      CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" {

__declspec(dllexport) void __cdecl win_sparkle_set_app_build_version(const wchar_t* build) {
  Record("win_sparkle_set_app_build_version " + Utf8(build));
}

__declspec(dllexport) void __cdecl win_sparkle_set_app_details(const wchar_t* company_name, const wchar_t* app_name,
                                                               const wchar_t* app_version) {
  Record("win_sparkle_set_app_details " + Utf8(company_name) + "|" + Utf8(app_name) + "|" + Utf8(app_version));
}

__declspec(dllexport) void __cdecl win_sparkle_set_appcast_url(const char* url) {
  Record("win_sparkle_set_appcast_url " + OneLine(url));
}

// 1 for a PEM public-key block, as WinSparkle accepts a usable key (the key's kind is not checked).
__declspec(dllexport) int __cdecl win_sparkle_set_dsa_pub_pem(const char* dsa_pub_pem) {
  const std::string pem = dsa_pub_pem == nullptr ? std::string() : std::string(dsa_pub_pem);
  const bool accepted =
      pem.rfind("-----BEGIN PUBLIC KEY-----", 0) == 0 && pem.find("-----END PUBLIC KEY-----") != std::string::npos;
  Record("win_sparkle_set_dsa_pub_pem " + OneLine(dsa_pub_pem));
  return accepted ? 1 : 0;
}

__declspec(dllexport) void __cdecl win_sparkle_check_update_with_ui() { Record("win_sparkle_check_update_with_ui"); }

}  // extern "C"
