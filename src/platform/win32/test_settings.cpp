#include "platform/test_settings.h"

namespace tavrin {

std::uint32_t PeerIdleTimeoutSetting(std::uint32_t fallback) noexcept { return fallback; }

std::string UnboundedPhoneSetting() { return {}; }

std::size_t TestLimitSetting(TestLimit /*limit*/, std::size_t fallback) noexcept { return fallback; }

}  // namespace tavrin
