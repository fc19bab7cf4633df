#pragma once
// The system services the provider and its tile read: the ProgramData folder, the computer name,
// the thread's last error and the module's bitmap resources. Windows: shell32, kernel32, user32 and
// gdi32. Linux: the stand-in runtime.
#include "platform/winapi/windows_types.h"

#if defined(_WIN32)

#include <knownfolders.h>
#include <shlobj.h>

#else

// {62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}
inline constexpr KNOWNFOLDERID FOLDERID_ProgramData = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};

inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// A resource named by number, as LoadBitmapW takes it.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id)); }

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

extern "C" {

// The path of a known folder without a trailing separator, in CoTaskMemAlloc memory; on failure
// *ppszPath is null. The stand-in knows ProgramData only (from PROGRAMDATA): E_FAIL when that is
// unset or empty, E_INVALIDARG for any other folder.
TAVRIN_WINAPI_EXPORT HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken,
                                                         PWSTR* ppszPath);

// The computer's name, at most MAX_COMPUTERNAME_LENGTH characters. *nSize is the buffer's size in
// characters on entry and the name's length on success; a buffer too small fails with
// ERROR_BUFFER_OVERFLOW and the needed size (terminator included) in *nSize.
TAVRIN_WINAPI_EXPORT BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);

TAVRIN_WINAPI_EXPORT DWORD WINAPI GetLastError();
TAVRIN_WINAPI_EXPORT void WINAPI SetLastError(DWORD dwErrCode);

// A bitmap resource of a module; null and the last error set when there is none.
TAVRIN_WINAPI_EXPORT HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);
// Frees a bitmap that LoadBitmapW made.
TAVRIN_WINAPI_EXPORT BOOL WINAPI DeleteObject(HGDIOBJ ho);
// For a bitmap: fills a BITMAP and returns its size; 0 on failure.
TAVRIN_WINAPI_EXPORT int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv);

}  // extern "C"

#endif  // _WIN32
