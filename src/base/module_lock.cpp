#include "base/module_lock.h"

#include <atomic>

namespace tavrin {

namespace {

std::atomic<std::int32_t> moduleLockCount{0};

}  // namespace

void IncrementModuleLock() noexcept { moduleLockCount.fetch_add(1); }
void DecrementModuleLock() noexcept { moduleLockCount.fetch_sub(1); }
std::int32_t ModuleLockCount() noexcept { return moduleLockCount.load(); }

}  // namespace tavrin
