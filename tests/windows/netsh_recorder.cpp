// A stand-in netsh.exe (and icacls.exe) for the installer test under Wine, whose own netsh accepts
// every command and does nothing (its icacls is a stub): it appends the arguments it was given, as Windows splits the
// command line, to the file that TAVRIN_NETSH_RECORD names, one UTF-8 line per run with the arguments separated by
// tabs, and exits 0. The test puts it in the prefix's 64-bit System32 only, so a record also shows that the installer
// ran the native netsh and not the 32-bit one.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "utf8_text.h"

namespace {

using tavrin::testing::Utf8;

}  // namespace

int main() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TAVRIN_NETSH_RECORD", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 1;
  std::string line;
  for (int i = 1; i < count; ++i) {
    if (i > 1) line += '\t';
    line += Utf8(arguments[i]);
  }
  LocalFree(arguments);
  line += '\n';
  HANDLE file =
      CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return wrote ? 0 : 1;
}
