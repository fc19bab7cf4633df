#pragma once

namespace tavrin {

// The count of failing calls that makes a test fault fail every matching call once it fires. The
// file stand-in's faults (file_faults.h) and the system stand-in's (standin/standin.h) both take
// such a count, so one value means the same to both.
inline constexpr int kEveryCall = -1;

}  // namespace tavrin
