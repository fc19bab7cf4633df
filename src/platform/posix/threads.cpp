#include "platform/threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/openssl_library.h"

namespace tavrin {

namespace {

// Shared between the thread and its handle, so either may go first.
struct Completion {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
};

class PosixThreadHandle final : public ThreadHandle {
 public:
  PosixThreadHandle(std::thread thread, std::shared_ptr<Completion> completion)
      : thread_(std::move(thread)), completion_(std::move(completion)) {}

  ~PosixThreadHandle() override {
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> guard(completion_->lock);
    if (completion_->done) {
      guard.unlock();
      thread_.join();
    } else {
      guard.unlock();
      thread_.detach();
    }
  }

  bool WaitFor(std::uint32_t milliseconds) override {
    std::unique_lock<std::mutex> guard(completion_->lock);
    return completion_->ended.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                       [this] { return completion_->done; });
  }

 private:
  std::thread thread_;
  std::shared_ptr<Completion> completion_;
};

}  // namespace

std::unique_ptr<ThreadHandle> StartThread(ThreadProcedure procedure, void* parameter) noexcept {
  try {
    auto completion = std::make_shared<Completion>();
    std::thread thread([procedure, parameter, completion] {
      procedure(parameter);
      EndOpenSslOnThisThread();
      std::lock_guard<std::mutex> guard(completion->lock);
      completion->done = true;
      completion->ended.notify_all();
    });
    return std::make_unique<PosixThreadHandle>(std::move(thread), std::move(completion));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace tavrin
