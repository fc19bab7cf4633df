#include "platform/update_task.h"

#include <windows.h>

#include <string>

namespace tavrin {

// learn.microsoft.com: "schtasks run" runs a registered task immediately and returns; "CreateProcessW
// function": lpApplicationName names the program itself, so no search path is consulted, and
// CREATE_NO_WINDOW gives the console program no console window; "GetSystemDirectoryW function".
// The task's own settings (SYSTEM, no desktop, one instance at a time) come from the installers.
bool StartUpdateTask() noexcept {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring program = std::wstring(system, length) + L"\\schtasks.exe";
  std::wstring commandLine = L"schtasks.exe /Run /TN \"\\Tavrin\\Update\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, system,
                      &startup, &process)) {
    return false;
  }
  // Not waited for: LogonUI's thread goes on at once.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace tavrin
