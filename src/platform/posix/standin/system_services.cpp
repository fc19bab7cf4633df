// The ProgramData folder, the computer name and the thread's last error.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/com_api.h"
#include "platform/posix/standin/standin_internal.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// An environment variable as wide text; empty when unset, empty or not UTF-8.
tavrin::WideString EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  tavrin::WideString wide;
  if (value == nullptr || !tavrin::FromUtf8(value, wide)) return {};
  return wide;
}

tavrin::WideString ComputerName() {
  tavrin::WideString name = EnvironmentText("COMPUTERNAME");
  if (name.empty()) {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
      if (!tavrin::FromUtf8(host, name)) name.clear();
    }
  }
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  return name;
}

}  // namespace

using tavrin::standin::Call;
using tavrin::standin::internal::FaultResult;
using tavrin::standin::internal::TakeFault;

extern "C" {

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD /*dwFlags*/, HANDLE /*hToken*/, PWSTR* ppszPath) {
  if (ppszPath == nullptr) return E_INVALIDARG;
  *ppszPath = nullptr;
  if (const auto fault = TakeFault(Call::SHGetKnownFolderPath)) return FaultResult(*fault);
  if (!(rfid == FOLDERID_ProgramData)) return E_INVALIDARG;
  tavrin::WideString path = EnvironmentText("PROGRAMDATA");
  // The folder path never ends with a separator, as on Windows (the root stays as it is).
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  if (path.empty()) return E_FAIL;
  const std::size_t bytes = (path.size() + 1) * sizeof(WCHAR);
  auto* copy = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, path.c_str(), bytes);
  *ppszPath = copy;
  return S_OK;
}

BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  if (nSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (const auto fault = TakeFault(Call::GetComputerNameW)) {
    if (fault->reportedSize != 0) *nSize = fault->reportedSize;
    SetLastError(fault->code);
    return FALSE;
  }
  const tavrin::WideString name = ComputerName();
  const auto needed = static_cast<DWORD>(name.size() + 1);
  if (lpBuffer == nullptr || *nSize < needed) {
    *nSize = needed;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(lpBuffer, name.c_str(), needed * sizeof(WCHAR));
  *nSize = needed - 1;
  return TRUE;
}

}  // extern "C"
