#pragma once
#include <ctime>

namespace tavrin {

// The current system time (whole seconds) as local calendar time. False if the conversion fails.
bool LocalTimeNow(std::tm& out) noexcept;

}  // namespace tavrin
