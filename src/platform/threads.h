#pragma once
#include <cstdint>
#include <memory>

namespace tavrin {

// A started thread that can be waited for with a time limit (CreateThread / WaitForSingleObject).
// Closing the handle never stops the thread: one that did not end in time runs on, detached.
class ThreadHandle {
 public:
  virtual ~ThreadHandle() = default;
  // True when the thread has ended within milliseconds.
  virtual bool WaitFor(std::uint32_t milliseconds) = 0;
};

// A wait that ends only with the thread (INFINITE on Windows), for threads that are never LogonUI's.
inline constexpr std::uint32_t kWaitWithoutLimit = 0xFFFFFFFFu;

using ThreadProcedure = std::uint32_t (*)(void* parameter);

// Starts procedure(parameter) at once. Null when the thread cannot be created.
std::unique_ptr<ThreadHandle> StartThread(ThreadProcedure procedure, void* parameter) noexcept;

}  // namespace tavrin
