#include "servers/connection_workers.h"

namespace tavrin {

bool ConnectionWorkers::Start(int count) noexcept {
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<ThreadHandle> thread = StartThread(WorkerProcedure, this);
    if (thread) threads_.push_back(std::move(thread));
  }
  return !threads_.empty();
}

void ConnectionWorkers::Stop() noexcept {
  // Without a time limit: what the workers use lives on the TCP thread's stack, which must outlast
  // them. A worker only finishes the step it is in: the deadlines shut its connection down first.
  for (auto& thread : threads_) thread->WaitFor(kWaitWithoutLimit);
  threads_.clear();
}

std::uint32_t ConnectionWorkers::WorkerProcedure(void* self) {
  WaitingStage& stage = static_cast<ConnectionWorkers*>(self)->stage_;
  while (std::unique_ptr<StagedWork> work = stage.TakeReady()) {
    bool waits = work->Step();
    while (waits && stage.Linger(*work)) waits = work->Step();
    stage.Return(std::move(work), waits);
  }
  return 0;
}

}  // namespace tavrin
