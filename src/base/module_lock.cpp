#include "base/module_lock.h"

#include <atomic>

namespace tavrin {

namespace {

std::atomic<std::int32_t> moduleLockCount{0};
std::atomic<std::int32_t> runningModuleThreads{0};

}  // namespace

void IncrementModuleLock() noexcept { moduleLockCount.fetch_add(1); }
void DecrementModuleLock() noexcept { moduleLockCount.fetch_sub(1); }
std::int32_t ModuleLockCount() noexcept { return moduleLockCount.load(); }

void CountModuleThreadStarted() noexcept { runningModuleThreads.fetch_add(1); }
void CountModuleThreadEnded() noexcept { runningModuleThreads.fetch_sub(1); }
std::int32_t RunningModuleThreads() noexcept { return runningModuleThreads.load(); }

}  // namespace tavrin
