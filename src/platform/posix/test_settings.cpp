#include "platform/test_settings.h"

#include "platform/posix/standin/standin.h"

namespace tavrin {

std::uint32_t PeerIdleTimeoutSetting(std::uint32_t fallback) noexcept {
  const std::uint32_t set = standin::PeerIdleTimeoutSetting();
  return set != 0 ? set : fallback;
}

std::string UnboundedPhoneSetting() { return standin::UnboundedPhoneSetting(); }

}  // namespace tavrin
