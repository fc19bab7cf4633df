#include "platform/test_settings.h"

namespace tavrin {

std::uint32_t PeerIdleTimeoutSetting(std::uint32_t fallback) noexcept { return fallback; }

std::string UnboundedPhoneSetting() { return {}; }

}  // namespace tavrin
