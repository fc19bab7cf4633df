#include "servers/connection_workers.h"

#include <algorithm>
#include <chrono>

#include "servers/server_group.h"

namespace tavrin {

bool ConnectionWorkers::Start(int count) noexcept {
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<ThreadHandle> thread = StartThread(WorkerProcedure, this);
    if (thread) threads_.push_back(std::move(thread));
  }
  return !threads_.empty();
}

void ConnectionWorkers::Stop() noexcept {
  const auto stopBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadStopWaitMilliseconds);
  for (auto& thread : threads_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stopBy - std::chrono::steady_clock::now());
    thread->WaitFor(static_cast<std::uint32_t>(std::max<long long>(0, left.count())));
  }
  threads_.clear();
}

std::uint32_t ConnectionWorkers::WorkerProcedure(void* self) {
  WaitingStage& stage = static_cast<ConnectionWorkers*>(self)->stage_;
  while (std::unique_ptr<StagedWork> work = stage.TakeReady()) {
    const bool waits = work->Step();
    stage.Return(std::move(work), waits);
  }
  return 0;
}

}  // namespace tavrin
