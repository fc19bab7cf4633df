#pragma once
#include <cstdint>

namespace tavrin {

// The module lock count: every live provider and tile, and every LockServer(TRUE) not yet undone,
// keeps the module loaded (DllCanUnloadNow). Changed only by atomic steps; class factories do not
// count.
void IncrementModuleLock() noexcept;
void DecrementModuleLock() noexcept;
std::int32_t ModuleLockCount() noexcept;

// The threads of the module's own that still run its code (StartModuleThread), counted apart from
// the lock so a thread that outlives its provider keeps the module loaded too (DllCanUnloadNow).
void CountModuleThreadStarted() noexcept;
void CountModuleThreadEnded() noexcept;
std::int32_t RunningModuleThreads() noexcept;

}  // namespace tavrin
