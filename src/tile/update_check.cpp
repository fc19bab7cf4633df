#include "tile/update_check.h"

#include "base/build_settings.h"
#include "platform/updater_library.h"
#include "platform/winapi/windows_text.h"

namespace tavrin {

namespace {

void Configure(const UpdaterCalls& calls) noexcept {
  calls.setAppBuildVersion(kModuleVersion);
  calls.setAppDetails(TAVRIN_WIDE("Orlenby"), TAVRIN_WIDE("Tavrin"), kModuleVersion);
  calls.setAppcastUrl(kUpdateFeedUrl);
  // A key the updater refuses leaves it unable to verify, and so to install, any update; the
  // module itself works on. The build checks that the setting is one public-key PEM block.
  calls.setDsaPublicKeyPem(kUpdateDsaPublicKeyPem);
}

}  // namespace

HRESULT StartUpdateCheck() noexcept {
  const UpdaterCalls* calls = LoadUpdaterLibrary();
  if (calls == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  // Before every check, as the settings were given at every provider's creation before.
  Configure(*calls);
  calls->checkUpdateWithUi();
  return S_OK;
}

}  // namespace tavrin
