#include "platform/clock.h"

namespace tavrin {

bool LocalTimeNow(std::tm& out) noexcept {
  const std::time_t now = std::time(nullptr);
  return now != static_cast<std::time_t>(-1) && localtime_s(&out, &now) == 0;
}

}  // namespace tavrin
