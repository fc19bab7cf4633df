#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/thread_annotations.h"

namespace tavrin {

// A std::mutex that Clang's thread-safety analysis knows as a lock. It is taken only through a
// MutexLock, so every lock is released on every path.
class TAVRIN_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope, as std::unique_lock does, and waits on a std::condition_variable
// with it: the lock is released during the wait and held again when the wait returns.
class TAVRIN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TAVRIN_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() TAVRIN_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go of the lock for a while, as for a call that takes other locks; Lock takes it again.
  void Unlock() TAVRIN_RELEASE() { lock_.unlock(); }
  void Lock() TAVRIN_ACQUIRE() { lock_.lock(); }

  void Wait(std::condition_variable& changed) { changed.wait(lock_); }
  // A predicate that reads guarded state says so: [&]() TAVRIN_REQUIRES(lock) { ... }.
  template <class Predicate>
  void Wait(std::condition_variable& changed, Predicate done) {
    changed.wait(lock_, std::move(done));
  }
  template <class Clock, class Duration>
  std::cv_status WaitUntil(std::condition_variable& changed, const std::chrono::time_point<Clock, Duration>& until) {
    return changed.wait_until(lock_, until);
  }
  // False when the time ran out with done still false.
  template <class Rep, class Period, class Predicate>
  bool WaitFor(std::condition_variable& changed, const std::chrono::duration<Rep, Period>& time, Predicate done) {
    return changed.wait_for(lock_, time, std::move(done));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace tavrin
