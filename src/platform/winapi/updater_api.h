#pragma once
// The five calls the module makes into the WinSparkle updater (C calling convention). Windows:
// found in Winsparkle_Tavrin.dll when the update link is clicked (platform/updater_library.h),
// never imported. Linux: the stand-in runtime records them (platform/posix/standin/standin.h
// reads the record).
#include "platform/winapi/windows_types.h"

#if defined(_WIN32)
#define TAVRIN_WINSPARKLE_CALL __cdecl
#else
#define TAVRIN_WINSPARKLE_API TAVRIN_WINAPI_EXPORT
#define TAVRIN_WINSPARKLE_CALL
#endif

#if !defined(_WIN32)
extern "C" {

TAVRIN_WINSPARKLE_API void TAVRIN_WINSPARKLE_CALL win_sparkle_set_app_build_version(const WCHAR* build);
TAVRIN_WINSPARKLE_API void TAVRIN_WINSPARKLE_CALL win_sparkle_set_app_details(const WCHAR* company_name,
                                                                              const WCHAR* app_name,
                                                                              const WCHAR* app_version);
TAVRIN_WINSPARKLE_API void TAVRIN_WINSPARKLE_CALL win_sparkle_set_appcast_url(const char* url);
// 1 when the text is a usable DSA public key in PEM form, else 0.
TAVRIN_WINSPARKLE_API int TAVRIN_WINSPARKLE_CALL win_sparkle_set_dsa_pub_pem(const char* dsa_pub_pem);
// Starts an update check that shows its own window; returns at once.
TAVRIN_WINSPARKLE_API void TAVRIN_WINSPARKLE_CALL win_sparkle_check_update_with_ui();

}  // extern "C"
#endif
