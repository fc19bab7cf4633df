#include "platform/updater_library.h"

#include <windows.h>

namespace tavrin {

namespace {

// Declared here: older mingw headers lack it. LoadLibraryExW's documented flag value.
constexpr DWORD kSearchSystem32Only = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

template <typename Function>
bool Find(HMODULE library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}

bool Load(UpdaterCalls& calls) {
  // System32 alone: a copy planted beside the program that enumerates providers is never loaded.
  // The library stays loaded for the life of the process.
  const HMODULE library = LoadLibraryExW(L"Winsparkle_Tavrin.dll", nullptr, kSearchSystem32Only);
  if (library == nullptr) return false;
  return Find(library, "win_sparkle_set_app_build_version", calls.setAppBuildVersion) &&
         Find(library, "win_sparkle_set_app_details", calls.setAppDetails) &&
         Find(library, "win_sparkle_set_appcast_url", calls.setAppcastUrl) &&
         Find(library, "win_sparkle_set_dsa_pub_pem", calls.setDsaPublicKeyPem) &&
         Find(library, "win_sparkle_check_update_with_ui", calls.checkUpdateWithUi);
}

}  // namespace

const UpdaterCalls* LoadUpdaterLibrary() noexcept {
  static UpdaterCalls calls{};
  static const bool loaded = Load(calls);
  return loaded ? &calls : nullptr;
}

}  // namespace tavrin
