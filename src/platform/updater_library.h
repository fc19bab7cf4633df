#pragma once
#include "platform/winapi/updater_api.h"

namespace tavrin {

// The five WinSparkle calls the module makes, as found in the updater library.
struct UpdaterCalls {
  void(TAVRIN_WINSPARKLE_CALL* setAppBuildVersion)(const WCHAR* build);
  void(TAVRIN_WINSPARKLE_CALL* setAppDetails)(const WCHAR* companyName, const WCHAR* appName, const WCHAR* appVersion);
  void(TAVRIN_WINSPARKLE_CALL* setAppcastUrl)(const char* url);
  int(TAVRIN_WINSPARKLE_CALL* setDsaPublicKeyPem)(const char* pem);
  void(TAVRIN_WINSPARKLE_CALL* checkUpdateWithUi)();
};

// Windows: loads Winsparkle_Tavrin.dll from System32 alone (never the folder of the program that
// loaded the module, nor the search path) the first time, and keeps it loaded, since its update
// check runs on a thread of its own. Linux: the stand-in's calls. Null when the library or one of
// its calls is missing; the same table on every later call.
const UpdaterCalls* LoadUpdaterLibrary() noexcept;

}  // namespace tavrin
