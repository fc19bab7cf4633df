#include "platform/updater_library.h"

namespace tavrin {

const UpdaterCalls* LoadUpdaterLibrary() noexcept {
  static const UpdaterCalls calls{win_sparkle_set_app_build_version, win_sparkle_set_app_details,
                                  win_sparkle_set_appcast_url, win_sparkle_set_dsa_pub_pem,
                                  win_sparkle_check_update_with_ui};
  return &calls;
}

}  // namespace tavrin
