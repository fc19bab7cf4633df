#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/module_settings.h"
#include "base/mutex.h"

namespace tavrin {

// How long "Pair a phone" on the tile keeps pairing open.
inline constexpr std::chrono::steady_clock::duration kPairingWindowLength = std::chrono::minutes(2);

using PairingClock = std::function<std::chrono::steady_clock::time_point()>;

// How long the window stays open and the clock it counts on (tests move it by hand).
struct PairingWindowTiming {
  std::chrono::steady_clock::duration length = kPairingWindowLength;
  PairingClock now = &std::chrono::steady_clock::now;
};

// Whether a new phone may be pinned now, by the administrator's Pairing setting: always (Open),
// never (Off), or (AtThePc) only while someone at the PC has opened pairing on the tile, for the
// window's length, until the first new phone is pinned. Thread-safe: the tile opens it on LogonUI's
// thread, the pairings of the servers' threads ask it and close it, and a watcher waits for its
// changes to have the tile shown again.
class PairingWindow {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit PairingWindow(PairingMode mode, PairingWindowTiming timing = {});
  PairingWindow(const PairingWindow&) = delete;
  PairingWindow& operator=(const PairingWindow&) = delete;

  PairingMode Mode() const noexcept { return mode_; }

  // AtThePc: opens pairing for the window's length from now (from now again when it is open
  // already). False, and nothing opens, in the other modes.
  bool Open() TAVRIN_EXCLUDES(lock_);
  // How much of the open window is left, on its clock; nothing while it is closed.
  std::optional<std::chrono::steady_clock::duration> TimeLeft() TAVRIN_EXCLUDES(lock_);

  // Why a new phone may not be pinned now, as the log says it; empty when it may. The caller holds
  // the pinning lock from this question to NewPhonePinned, so one opening admits one phone.
  std::string NewPhoneRefusal() TAVRIN_EXCLUDES(lock_);
  // A new phone was pinned: an open window closes.
  void NewPhonePinned() TAVRIN_EXCLUDES(lock_);

  // The number of the window's state, counted up each time it opens or closes (a click, a pinned
  // phone, or its time running out).
  std::uint64_t State() TAVRIN_EXCLUDES(lock_);
  // Waits until the state is no longer seen (its time running out is noticed on the way); nothing
  // once StopWaiting was called.
  std::optional<std::uint64_t> AwaitChange(std::uint64_t seen) TAVRIN_EXCLUDES(lock_);
  // Ends every wait, now and later.
  void StopWaiting() TAVRIN_EXCLUDES(lock_);

 private:
  // Closes the window when its time has run out.
  void ExpireLocked(TimePoint now) TAVRIN_REQUIRES(lock_);

  const PairingMode mode_;
  const PairingWindowTiming timing_;
  Mutex lock_;
  std::condition_variable changed_;
  std::optional<TimePoint> openUntil_ TAVRIN_GUARDED_BY(lock_);
  std::uint64_t state_ TAVRIN_GUARDED_BY(lock_) = 0;
  bool stopped_ TAVRIN_GUARDED_BY(lock_) = false;
};

}  // namespace tavrin
