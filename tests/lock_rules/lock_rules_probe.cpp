// Code that keeps the locking rules, or breaks one of them (LOCK_RULES_CASE names which): built with
// the project's warnings, Clang must refuse every broken one (check_lock_rules.cmake).
#include <condition_variable>

#include "base/mutex.h"

namespace {

class Counter {
 public:
  void Add() TAVRIN_EXCLUDES(lock_);
  int Read() TAVRIN_EXCLUDES(lock_);
  void WaitForOne() TAVRIN_EXCLUDES(lock_);
  void Reset() TAVRIN_EXCLUDES(lock_) {
    tavrin::MutexLock guard(lock_);
    count_ = 0;
  }

 private:
  void AddLocked() TAVRIN_REQUIRES(lock_) { ++count_; }

  tavrin::Mutex lock_;
  std::condition_variable changed_;
  int count_ TAVRIN_GUARDED_BY(lock_) = 0;
};

#if LOCK_RULES_CASE == 0  // every rule kept
void Counter::Add() {
  tavrin::MutexLock guard(lock_);
  AddLocked();
  guard.Unlock();
  changed_.notify_all();
}
int Counter::Read() {
  tavrin::MutexLock guard(lock_);
  return count_;
}
void Counter::WaitForOne() {
  tavrin::MutexLock guard(lock_);
  guard.Wait(changed_, [this]() TAVRIN_REQUIRES(lock_) { return count_ > 0; });
}
#elif LOCK_RULES_CASE == 1  // a guarded member read without its lock
int Counter::Read() { return count_; }
#elif LOCK_RULES_CASE == 2  // a function that requires the lock called without it
void Counter::Add() { AddLocked(); }
#elif LOCK_RULES_CASE == 3  // a function that takes the lock itself called with it held
void Counter::Add() {
  tavrin::MutexLock guard(lock_);
  Reset();
}
#elif LOCK_RULES_CASE == 4  // a guarded member read after the scoped lock let go
int Counter::Read() {
  tavrin::MutexLock guard(lock_);
  guard.Unlock();
  return count_;
}
#elif LOCK_RULES_CASE == 5  // a wait whose predicate does not say it runs under the lock
void Counter::WaitForOne() {
  tavrin::MutexLock guard(lock_);
  guard.Wait(changed_, [this] { return count_ > 0; });
}
#endif

}  // namespace

// Keeps the class's functions from being dropped unused.
int UseCounter() {
  Counter counter;
#if LOCK_RULES_CASE == 0
  counter.Add();
  counter.WaitForOne();
  return counter.Read();
#else
  counter.Reset();
  return 0;
#endif
}
