#pragma once
// Small helpers for the results and texts of Windows calls, shared by the tile and the logon
// packing.
#include "platform/com/com_api.h"
#include "platform/secure_wipe.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"
#include "platform/winapi/windows_types.h"

namespace tavrin {

// A failed call's error as an HRESULT; a call that failed without an error is still a failure.
inline HRESULT Win32Failure(DWORD error) noexcept {
  const HRESULT hr = HRESULT_FROM_WIN32(error);
  return FAILED(hr) ? hr : E_FAIL;
}

// The same for a call that set the thread's last error.
inline HRESULT LastErrorResult() noexcept { return Win32Failure(GetLastError()); }

// Overwrites a CoTaskMemAlloc text and its terminator with zeros, then frees it; null does nothing.
inline void WipeAndFreeText(PWSTR text) noexcept {
  if (text == nullptr) return;
  SecureWipe(text, (WindowsTextLength(text) + 1) * sizeof(WCHAR));
  CoTaskMemFree(text);
}

}  // namespace tavrin
