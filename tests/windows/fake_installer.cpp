// A stand-in installer for the update program's test under Wine: it exits 0 when it was given
// exactly /S (NSIS's silent install), else 5; a number in TAVRIN_FAKE_INSTALLER_EXIT replaces the
// 0, so a test can have it fail.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 5;
  const bool silent = count == 2 && std::wcscmp(arguments[1], L"/S") == 0;
  LocalFree(arguments);
  if (!silent) return 5;
  wchar_t exitText[16];
  const DWORD exitLength = GetEnvironmentVariableW(L"TAVRIN_FAKE_INSTALLER_EXIT", exitText, 16);
  return exitLength > 0 && exitLength < 16 ? static_cast<int>(std::wcstol(exitText, nullptr, 10)) : 0;
}
