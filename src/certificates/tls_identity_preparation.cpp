#include "certificates/tls_identity_preparation.h"

#include <utility>

#include "base/module_thread.h"

namespace tavrin {

bool TlsIdentityPreparation::Prepare() noexcept {
  try {
    {
      MutexLock guard(lock_);
      if (generating_) return true;
      // Asked under the lock, so two providers never both find it missing and both generate.
      if (steps_.present && steps_.present()) return false;
      generating_ = true;
      ++generations_;
    }
    // The thread keeps the preparation alive, so a process-wide one may be let go meanwhile.
    std::unique_ptr<ThreadHandle> thread = StartModuleThread([self = shared_from_this()] {
      self->Generate();
      return std::uint32_t{0};
    });
    if (!thread) Generate();
    return Generating();
  } catch (...) {
    // Only the lock or shared_from_this can fail, before any generation was marked.
    return false;
  }
}

void TlsIdentityPreparation::Generate() noexcept {
  bool generated = false;
  try {
    generated = steps_.generate && steps_.generate();
  } catch (...) {
    generated = false;
  }
  std::vector<SettledCall> calls;
  {
    MutexLock guard(lock_);
    generating_ = false;
    calls = std::exchange(waiting_, {});
  }
  settled_.notify_all();
  // Outside the lock: a call may reach LogonUI, which may call back into the module.
  for (SettledCall& call : calls) {
    try {
      call(generated);
    } catch (...) {
      // One tile's failure leaves the others' calls.
    }
  }
}

bool TlsIdentityPreparation::Generating() const noexcept {
  try {
    MutexLock guard(lock_);
    return generating_;
  } catch (...) {
    return false;
  }
}

bool TlsIdentityPreparation::WhenSettled(SettledCall settled) {
  MutexLock guard(lock_);
  if (!generating_) return false;
  waiting_.push_back(std::move(settled));
  return true;
}

bool TlsIdentityPreparation::AwaitSettled(const std::function<bool()>& stopped) {
  MutexLock guard(lock_);
  if (!generating_) return true;
  guard.Wait(settled_, [&]() TAVRIN_REQUIRES(lock_) { return !generating_ || stopped(); });
  // A stop that came with the end still stops: what waited was not to start after it.
  return !stopped();
}

void TlsIdentityPreparation::WakeWaiters() noexcept {
  try {
    // Taken so that a waiter that has just found stopped() false is already waiting.
    MutexLock guard(lock_);
  } catch (...) {
  }
  settled_.notify_all();
}

std::uint64_t TlsIdentityPreparation::Generations() const noexcept {
  try {
    MutexLock guard(lock_);
    return generations_;
  } catch (...) {
    return 0;
  }
}

}  // namespace tavrin
