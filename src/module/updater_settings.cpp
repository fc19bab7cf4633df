#include "module/updater_settings.h"

#include "base/build_settings.h"
#include "platform/winapi/updater_api.h"
#include "platform/winapi/windows_text.h"

namespace tavrin {

void ConfigureUpdater() noexcept {
  win_sparkle_set_app_build_version(kModuleVersion);
  win_sparkle_set_app_details(TAVRIN_WIDE("Orlenby"), TAVRIN_WIDE("Tavrin"), kModuleVersion);
  win_sparkle_set_appcast_url(kUpdateFeedUrl);
  // A key the updater refuses leaves it unable to verify, and so to install, any update; the
  // module itself works on. The build checks that the setting is one public-key PEM block.
  win_sparkle_set_dsa_pub_pem(kUpdateDsaPublicKeyPem);
}

}  // namespace tavrin
