#include "servers/connection_workers.h"

#include <algorithm>
#include <chrono>

namespace tavrin {

namespace {

// How long a connection that was told to give way may take to free its worker.
constexpr std::uint32_t kGiveWayMilliseconds = 1000;

}  // namespace

ConnectionWorkers::~ConnectionWorkers() { Stop(); }

bool ConnectionWorkers::Start(int count) noexcept {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
    idle_.reserve(idle_.size() + static_cast<std::size_t>(std::max(0, count)));
  }
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<ThreadHandle> thread = StartThread(WorkerProcedure, this);
    if (thread) threads_.push_back(std::move(thread));
  }
  return !threads_.empty();
}

void ConnectionWorkers::Stop() noexcept {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    // Under the lock: a woken worker takes its slot off the list before it ends.
    for (WorkerSlot* slot : idle_) slot->wake.notify_one();
  }
  workerFree_.notify_all();
  // Wakes every worker blocked on its connection; a worker forgets its connection before it closes it.
  deadlines_.Stop();
  const auto stopBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadStopWaitMilliseconds);
  for (auto& thread : threads_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stopBy - std::chrono::steady_clock::now());
    thread->WaitFor(static_cast<std::uint32_t>(std::max<long long>(0, left.count())));
  }
  threads_.clear();
}

std::uint32_t ConnectionWorkers::WorkerProcedure(void* self) {
  static_cast<ConnectionWorkers*>(self)->Work();
  return 0;
}

void ConnectionWorkers::Work() {
  WorkerSlot slot;
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    idle_.push_back(&slot);
    workerFree_.notify_one();
    slot.wake.wait(guard, [&] { return stopping_ || slot.connection != kInvalidSocket; });
    const Socket connection = slot.connection;
    if (connection == kInvalidSocket) {
      idle_.erase(std::find(idle_.begin(), idle_.end(), &slot));
      break;
    }
    slot.connection = kInvalidSocket;
    // A connection handed over just before the stop is closed unserved: the deadlines that would
    // bound its serving have stopped.
    const bool serve = !stopping_;
    guard.unlock();
    if (serve) serve_(context_, connection);
    deadlines_.Forget(connection);
    SocketClose(connection);
    guard.lock();
  }
}

bool ConnectionWorkers::WaitForIdle(std::unique_lock<std::mutex>& guard, std::uint32_t milliseconds) {
  return workerFree_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] {
    return stopping_ || !idle_.empty();
  }) && !stopping_;
}

bool ConnectionWorkers::Hand(Socket connection) noexcept {
  std::unique_lock<std::mutex> guard(lock_);
  if (!WaitForIdle(guard, timings_.workerWaitMilliseconds)) {
    if (stopping_) return false;
    guard.unlock();
    const bool gaveWay = deadlines_.GiveWayLongestIdle();
    guard.lock();
    if (!gaveWay || !WaitForIdle(guard, kGiveWayMilliseconds)) return false;
  }
  deadlines_.Served(connection);
  WorkerSlot* const slot = idle_.back();
  idle_.pop_back();
  slot->connection = connection;
  slot->wake.notify_one();
  return true;
}

int ConnectionWorkers::IdleWorkers() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(idle_.size());
}

}  // namespace tavrin
