#include "silent_installer.h"

#include <windows.h>
#include <sddl.h>

#include <string>

namespace tavrin {

namespace {

// SYSTEM and the Administrators alone, nothing inherited from the temporary folder.
constexpr wchar_t kOwnerOnlyFolder[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// An installer that runs longer than this is left to run; the check reports a failure.
constexpr DWORD kInstallerWait = 20 * 60 * 1000;

bool MakeOwnerOnlyFolder(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnlyFolder, SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const bool made = CreateDirectoryW(path.c_str(), &attributes) != 0;
  LocalFree(descriptor);
  return made;
}

bool WriteNewFile(const std::wstring& path, std::span<const std::uint8_t> bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  std::size_t offset = 0;
  while (written && offset < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - offset, 1u << 20));
    DWORD done = 0;
    written = WriteFile(file, bytes.data() + offset, chunk, &done, nullptr) != 0 && done == chunk;
    offset += done;
  }
  return CloseHandle(file) != 0 && written;
}

// Started in this program's own current folder: a process whose current folder is the one made
// for it would keep that folder from being removed while anything it started lives on.
bool RunAndWait(const std::wstring& program) {
  std::wstring commandLine = L"\"" + program + L"\" /S";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // Out of the task's job where the job allows it, so that the Task Scheduler ending this program
  // (the installer re-registers the task it runs under) cannot end the installer half-way; a job
  // that allows no breakaway refuses the flag, and the installer then runs inside it.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &process) &&
      !CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  DWORD exitCode = 1;
  const bool ended = WaitForSingleObject(process.hProcess, kInstallerWait) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(process.hProcess, &exitCode) != 0;
  CloseHandle(process.hProcess);
  return ended && exitCode == 0;
}

}  // namespace

// learn.microsoft.com: "GetTempPathW" (SYSTEM's is the Windows temporary folder), "CreateDirectoryW"
// (fails when the folder exists), "ConvertStringSecurityDescriptorToSecurityDescriptorW",
// "CreateProcessW" (lpApplicationName: no search), "Process Creation Flags" (CREATE_BREAKAWAY_FROM_JOB
// fails unless the job sets JOB_OBJECT_LIMIT_BREAKAWAY_OK), "GetExitCodeProcess".
bool SilentInstaller::RunSilently(std::span<const std::uint8_t> installer) {
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH) return false;
  const std::wstring folder = std::wstring(temporary, length) + L"TavrinUpdate-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  if (!MakeOwnerOnlyFolder(folder)) return false;
  const std::wstring program = folder + L"\\Tavrin-setup.exe";
  const bool ran = WriteNewFile(program, installer) && RunAndWait(program);
  DeleteFileW(program.c_str());
  RemoveDirectoryW(folder.c_str());
  return ran;
}

}  // namespace tavrin
