#pragma once
#include <string>

#include "platform/wide_text.h"

namespace tavrin {

// The computer's NetBIOS name (GetComputerNameW; on Linux the stand-in runtime's), at most 15
// characters. False, with out empty, when it cannot be read; the thread's last error says why.
bool ReadComputerName(WideString& out) noexcept;

}  // namespace tavrin
