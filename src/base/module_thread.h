#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/threads.h"

namespace tavrin {

// Starts work on a thread of its own that counts among the module's running threads
// (RunningModuleThreads) from before it starts until work has returned and has been destroyed with
// everything it captured, so whatever the thread keeps alive is let go before the module may be
// unloaded. Null when the thread could not start: work is destroyed and nothing stays counted.
std::unique_ptr<ThreadHandle> StartModuleThread(std::function<std::uint32_t()> work) noexcept;

}  // namespace tavrin
