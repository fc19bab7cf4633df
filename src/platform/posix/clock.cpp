#include "platform/clock.h"

namespace tavrin {

bool LocalTimeNow(std::tm& out) noexcept {
  const std::time_t now = std::time(nullptr);
  return localtime_r(&now, &out) != nullptr;
}

}  // namespace tavrin
