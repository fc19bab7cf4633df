#include "platform/test_settings.h"

#include <algorithm>

#include "platform/posix/standin/standin.h"

namespace tavrin {

std::uint32_t PeerIdleTimeoutSetting(std::uint32_t fallback) noexcept {
  const std::uint32_t set = standin::PeerIdleTimeoutSetting();
  return set != 0 ? set : fallback;
}

std::string UnboundedPhoneSetting() { return standin::UnboundedPhoneSetting(); }

std::size_t TestLimitSetting(TestLimit limit, std::size_t fallback) noexcept {
  const std::uint32_t set = standin::LimitSetting(limit);
  return set != 0 ? std::min<std::size_t>(set, fallback) : fallback;
}

}  // namespace tavrin
