#include "servers/connection_workers.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tavrin {

namespace {

// How long a connection that was told to give way may take to free its thread.
constexpr std::uint32_t kGiveWayMilliseconds = 1000;

}  // namespace

ConnectionWorkers::~ConnectionWorkers() { Stop(); }

bool ConnectionWorkers::Start(int count) noexcept {
  const int threads = std::max(0, count) + 1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
    leaderWanted_ = true;
    idle_.reserve(idle_.size() + static_cast<std::size_t>(threads));
  }
  for (int i = 0; i < threads; ++i) {
    std::unique_ptr<ThreadHandle> thread = StartThread(WorkerProcedure, this);
    if (thread) threads_.push_back(std::move(thread));
  }
  return threads_.size() >= 2;
}

void ConnectionWorkers::BeginStop() {
  stopping_ = true;
  // Under the lock: a woken thread takes its slot off the list before it ends.
  for (WorkerSlot* slot : idle_) slot->wake.notify_one();
  workerFree_.notify_all();
  stopped_.notify_all();
}

void ConnectionWorkers::WaitForStop() noexcept {
  std::unique_lock<std::mutex> guard(lock_);
  stopped_.wait(guard, [this] { return stopping_; });
}

void ConnectionWorkers::Stop() noexcept {
  {
    std::lock_guard<std::mutex> guard(lock_);
    BeginStop();
  }
  // Wakes every thread blocked on its connection; a thread forgets its connection before it closes it.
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
  bool leading = std::exchange(leaderWanted_, false);
  while (!stopping_) {
    if (!leading) {
      idle_.push_back(&slot);
      workerFree_.notify_one();
      slot.wake.wait(guard, [&] { return stopping_ || slot.lead; });
      if (!slot.lead) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &slot));
        break;
      }
      slot.lead = false;
      if (stopping_) break;
    }
    leading = false;
    guard.unlock();
    const Socket connection = Lead();
    if (connection != kInvalidSocket) {
      serve_(context_, connection);
      deadlines_.Forget(connection);
      SocketClose(connection);
    }
    guard.lock();
  }
}

Socket ConnectionWorkers::Lead() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) return kInvalidSocket;
    }
    Socket connection = kInvalidSocket;
    if (!accept_(context_, connection)) {
      std::lock_guard<std::mutex> guard(lock_);
      BeginStop();
      return kInvalidSocket;
    }
    if (connection == kInvalidSocket) continue;
    if (PassLead(connection)) return connection;
    deadlines_.Forget(connection);
    SocketClose(connection);
  }
}

bool ConnectionWorkers::WaitForIdle(std::unique_lock<std::mutex>& guard, std::uint32_t milliseconds) {
  return workerFree_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] {
    return stopping_ || !idle_.empty();
  }) && !stopping_;
}

bool ConnectionWorkers::PassLead(Socket connection) noexcept {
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
  slot->lead = true;
  slot->wake.notify_one();
  return true;
}

int ConnectionWorkers::IdleWorkers() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(idle_.size());
}

}  // namespace tavrin
