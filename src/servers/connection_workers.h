#pragma once
#include <memory>
#include <vector>

#include "platform/threads.h"
#include "servers/waiting_stage.h"

namespace tavrin {

// A fixed set of threads that serve the TCP server's connections side by side: each takes a
// connection whose bytes have arrived from the waiting stage, runs its work as far as those bytes
// go, and gives it back, waiting again or done. No thread waits on a peer beyond a linger of a few
// milliseconds that only idle workers allow (WaitingStage::Linger), so a few threads serve every
// connection the stage holds.
class ConnectionWorkers {
 public:
  explicit ConnectionWorkers(WaitingStage& stage) noexcept : stage_(stage) {}
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;
  ~ConnectionWorkers() { Stop(); }

  // Starts count threads; false when none could start.
  bool Start(int count) noexcept;
  // Waits for every thread, without a time limit; the stage must have stopped, so they are ending.
  void Stop() noexcept;

 private:
  static std::uint32_t WorkerProcedure(void* self);

  WaitingStage& stage_;
  std::vector<std::unique_ptr<ThreadHandle>> threads_;
};

}  // namespace tavrin
