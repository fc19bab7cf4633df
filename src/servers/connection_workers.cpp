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
  }
  workReady_.notify_all();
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
  std::unique_lock<std::mutex> guard(lock_);
  ++idle_;
  workerFree_.notify_one();
  for (;;) {
    workReady_.wait(guard, [this] { return stopping_ || pending_ != kInvalidSocket; });
    if (stopping_) break;
    const Socket connection = pending_;
    pending_ = kInvalidSocket;
    --idle_;
    guard.unlock();
    serve_(context_, connection);
    deadlines_.Forget(connection);
    SocketClose(connection);
    guard.lock();
    ++idle_;
    workerFree_.notify_one();
  }
  --idle_;
}

bool ConnectionWorkers::WaitForIdle(std::unique_lock<std::mutex>& guard, std::uint32_t milliseconds) {
  return workerFree_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] {
    return stopping_ || (idle_ > 0 && pending_ == kInvalidSocket);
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
  pending_ = connection;
  workReady_.notify_one();
  return true;
}

}  // namespace tavrin
