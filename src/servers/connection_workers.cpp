#include "servers/connection_workers.h"

#include <algorithm>
#include <chrono>

namespace tavrin {

namespace {

// How long a connection that was told to give way may take to free its thread.
constexpr std::uint32_t kGiveWayMilliseconds = 1000;

}  // namespace

ConnectionWorkers::~ConnectionWorkers() { Stop(); }

bool ConnectionWorkers::Start(int count) noexcept {
  const int threads = std::max(0, count) + 1;
  {
    MutexLock guard(lock_);
    stopping_ = false;
    places_ = std::max(0, count);
  }
  for (int i = 0; i < threads; ++i) {
    std::unique_ptr<ThreadHandle> thread = StartThread(WorkerProcedure, this);
    if (thread) threads_.push_back(std::move(thread));
  }
  return threads_.size() >= 2;
}

void ConnectionWorkers::BeginStop() {
  stopping_ = true;
  workerFree_.notify_all();
  acceptTurn_.notify_all();
  stopped_.notify_all();
}

void ConnectionWorkers::WaitForStop() noexcept {
  MutexLock guard(lock_);
  guard.Wait(stopped_, [this]() TAVRIN_REQUIRES(lock_) { return stopping_; });
}

void ConnectionWorkers::Stop() noexcept {
  {
    MutexLock guard(lock_);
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
  for (;;) {
    if (!TakeTurnToAccept()) break;
    Socket connection = kInvalidSocket;
    if (!accept_(context_, connection)) {
      MutexLock guard(lock_);
      LeaveAccept();
      BeginStop();
      break;
    }
    if (connection == kInvalidSocket) {
      MutexLock guard(lock_);
      LeaveAccept();
      continue;
    }
    if (!TakePlace(connection)) {
      deadlines_.Forget(connection);
      SocketClose(connection);
      continue;
    }
    serve_(context_, connection);
    deadlines_.Forget(connection);
    SocketClose(connection);
    FreePlace();
  }
}

bool ConnectionWorkers::TakeTurnToAccept() noexcept {
  MutexLock guard(lock_);
  // With every place free but one taken by a thread still in accept, a thread that accepted now
  // could overtake the connection that thread holds.
  guard.Wait(acceptTurn_,
             [this]() TAVRIN_REQUIRES(lock_) { return stopping_ || accepting_ < std::max(1, places_ - serving_); });
  if (stopping_) return false;
  ++accepting_;
  return true;
}

void ConnectionWorkers::LeaveAccept() {
  --accepting_;
  acceptTurn_.notify_one();
}

void ConnectionWorkers::FreePlace() noexcept {
  MutexLock guard(lock_);
  // A connection that waits for a place gets this one before the thread that freed it can accept
  // another: connections take the places in the order they were accepted.
  if (waiting_.empty()) {
    --serving_;
    acceptTurn_.notify_one();
    return;
  }
  waiting_.front()->granted = true;
  waiting_.pop_front();
  workerFree_.notify_all();
}

bool ConnectionWorkers::WaitForPlace(MutexLock& guard, Waiter& waiter, std::uint32_t milliseconds) {
  return guard.WaitFor(workerFree_, std::chrono::milliseconds(milliseconds), [&]() TAVRIN_REQUIRES(lock_) {
    return stopping_ || waiter.granted;
  }) && !stopping_;
}

bool ConnectionWorkers::TakePlace(Socket connection) noexcept {
  MutexLock guard(lock_);
  // Placed or queued in the same step as it leaves accept.
  LeaveAccept();
  if (waiting_.empty() && serving_ < places_) {
    ++serving_;
    deadlines_.Served(connection);
    return true;
  }
  Waiter waiter;
  waiting_.push_back(&waiter);
  bool placed = WaitForPlace(guard, waiter, timings_.workerWaitMilliseconds);
  if (!placed && !stopping_) {
    guard.Unlock();
    const bool gaveWay = deadlines_.GiveWayLongestIdle();
    guard.Lock();
    placed = (gaveWay && WaitForPlace(guard, waiter, kGiveWayMilliseconds)) || (waiter.granted && !stopping_);
  }
  if (!placed) {
    if (waiter.granted) {
      --serving_;  // granted as the stop began: the place is nobody's
      acceptTurn_.notify_one();
    } else {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &waiter));
    }
    return false;
  }
  deadlines_.Served(connection);
  return true;
}

int ConnectionWorkers::FreePlaces() noexcept {
  MutexLock guard(lock_);
  return places_ - serving_;
}

int ConnectionWorkers::WaitingForPlace() noexcept {
  MutexLock guard(lock_);
  return static_cast<int>(waiting_.size());
}

}  // namespace tavrin
