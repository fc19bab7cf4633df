#pragma once
#include <cstdint>

namespace tavrin {

// The module lock count: every live provider and tile, and every LockServer(TRUE) not yet undone,
// keeps the module loaded (DllCanUnloadNow). Changed only by atomic steps; class factories do not
// count.
void IncrementModuleLock() noexcept;
void DecrementModuleLock() noexcept;
std::int32_t ModuleLockCount() noexcept;

}  // namespace tavrin
