#include "base/module_thread.h"

#include <utility>

#include "base/module_lock.h"

namespace tavrin {

namespace {

std::uint32_t RunModuleThread(void* parameter) {
  std::uint32_t code = 1;
  {
    std::unique_ptr<std::function<std::uint32_t()>> work(static_cast<std::function<std::uint32_t()>*>(parameter));
    try {
      code = (*work)();
    } catch (...) {
      code = 1;
    }
  }  // what the work captured goes here, while the thread still counts
  CountModuleThreadEnded();
  return code;
}

}  // namespace

std::unique_ptr<ThreadHandle> StartModuleThread(std::function<std::uint32_t()> work) noexcept {
  std::unique_ptr<std::function<std::uint32_t()>> parameter;
  try {
    parameter = std::make_unique<std::function<std::uint32_t()>>(std::move(work));
  } catch (...) {
    return nullptr;
  }
  // Counted before the thread exists, so no moment passes in which it runs uncounted.
  CountModuleThreadStarted();
  std::unique_ptr<ThreadHandle> thread = StartThread(RunModuleThread, parameter.get());
  if (!thread) {
    CountModuleThreadEnded();
    return nullptr;
  }
  parameter.release();  // the thread owns it now
  return thread;
}

}  // namespace tavrin
