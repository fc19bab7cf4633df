#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/mutex.h"

namespace tavrin {

// The PC's TLS identity, made where LogonUI's thread does not wait for it. A provider's first logon
// or unlock scenario asks for it (Prepare): when it is missing, one module thread generates it,
// and a second provider made meanwhile (LogonUI makes one per screen) starts no other. The servers
// wait for that generation to end (AwaitSettled) before they serve; an idle tile shown meanwhile is
// told when it has ended (WhenSettled). A failed generation leaves things as a failed one did when
// it ran on LogonUI's thread: it has logged why, the servers start and find no usable identity,
// and the next provider's first scenario tries again. Held by shared_ptr: the generation's thread
// keeps it alive.
class TlsIdentityPreparation : public std::enable_shared_from_this<TlsIdentityPreparation> {
 public:
  struct Steps {
    // Whether the identity's files are all there; asked at each Prepare that finds no generation
    // under way.
    std::function<bool()> present;
    // Makes the identity (on the generation's thread); true when it is whole.
    std::function<bool()> generate;
  };
  // What a settled generation left: its own result.
  using SettledCall = std::function<void(bool generated)>;

  explicit TlsIdentityPreparation(Steps steps) : steps_(std::move(steps)) {}
  TlsIdentityPreparation(const TlsIdentityPreparation&) = delete;
  TlsIdentityPreparation& operator=(const TlsIdentityPreparation&) = delete;

  // Starts a generation on a module thread when the identity is missing and none is under way,
  // and returns at once: true while one is under way. A thread that cannot start makes the
  // generation run here, as it did before there was a thread for it.
  bool Prepare() noexcept TAVRIN_EXCLUDES(lock_);
  // Whether a generation is under way now.
  bool Generating() const noexcept TAVRIN_EXCLUDES(lock_);
  // While a generation is under way: keeps settled, to be called once on the generation's thread
  // after it ended, with no lock held, and gives true. Else false, and settled is not kept.
  bool WhenSettled(SettledCall settled) TAVRIN_EXCLUDES(lock_);
  // True at once when no generation is under way; else waits until it has ended (true) or until
  // stopped() says so (false, also when both came together). stopped is asked under the
  // preparation's lock, so whoever makes it true calls WakeWaiters afterwards.
  bool AwaitSettled(const std::function<bool()>& stopped) TAVRIN_EXCLUDES(lock_);
  // Has every AwaitSettled ask its stopped() again.
  void WakeWaiters() noexcept TAVRIN_EXCLUDES(lock_);
  // How many generations have started, for tests and measurements.
  std::uint64_t Generations() const noexcept TAVRIN_EXCLUDES(lock_);

 private:
  void Generate() noexcept TAVRIN_EXCLUDES(lock_);

  const Steps steps_;
  mutable Mutex lock_;
  std::condition_variable settled_;
  bool generating_ TAVRIN_GUARDED_BY(lock_) = false;
  std::uint64_t generations_ TAVRIN_GUARDED_BY(lock_) = 0;
  std::vector<SettledCall> waiting_ TAVRIN_GUARDED_BY(lock_);
};

}  // namespace tavrin
