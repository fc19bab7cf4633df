#include "certificates/pairing_window.h"

#include <algorithm>
#include <utility>

namespace tavrin {

namespace {

constexpr std::chrono::steady_clock::duration kLongestWait = std::chrono::seconds(1);

}  // namespace

PairingWindow::PairingWindow(PairingMode mode, PairingWindowTiming timing) : mode_(mode), timing_(std::move(timing)) {}

bool PairingWindow::Open() {
  if (mode_ != PairingMode::AtThePc) return false;
  {
    MutexLock guard(lock_);
    openUntil_ = timing_.now() + timing_.length;
    ++state_;
  }
  changed_.notify_all();
  return true;
}

void PairingWindow::ExpireLocked(TimePoint now) {
  if (!openUntil_ || now < *openUntil_) return;
  openUntil_.reset();
  ++state_;
  changed_.notify_all();
}

std::optional<std::chrono::steady_clock::duration> PairingWindow::TimeLeft() {
  MutexLock guard(lock_);
  const TimePoint now = timing_.now();
  ExpireLocked(now);
  if (!openUntil_) return std::nullopt;
  return *openUntil_ - now;
}

std::string PairingWindow::NewPhoneRefusal() {
  switch (mode_) {
    case PairingMode::Open:
      return {};
    case PairingMode::Off:
      return "pairing of new phones is off (the Pairing setting)";
    case PairingMode::AtThePc:
      break;
  }
  MutexLock guard(lock_);
  ExpireLocked(timing_.now());
  if (openUntil_) return {};
  return "pairing is not open at the PC (\"Pair a phone\" on the sign-in tile opens it)";
}

void PairingWindow::NewPhonePinned() {
  {
    MutexLock guard(lock_);
    if (!openUntil_) return;
    openUntil_.reset();
    ++state_;
  }
  changed_.notify_all();
}

std::uint64_t PairingWindow::State() {
  MutexLock guard(lock_);
  ExpireLocked(timing_.now());
  return state_;
}

std::optional<std::uint64_t> PairingWindow::AwaitChange(std::uint64_t seen) {
  MutexLock guard(lock_);
  while (!stopped_) {
    ExpireLocked(timing_.now());
    if (state_ != seen) return state_;
    if (!openUntil_) {
      guard.Wait(changed_);
      continue;
    }
    // The window's clock may be a test's, which jumps: while open, it is looked at again at least
    // once a second, which costs a wake-up a second for two minutes after a click.
    const auto left = std::min<std::chrono::steady_clock::duration>(*openUntil_ - timing_.now(), kLongestWait);
    guard.WaitFor(changed_, left, [&]() TAVRIN_REQUIRES(lock_) { return stopped_ || state_ != seen; });
  }
  return std::nullopt;
}

void PairingWindow::StopWaiting() {
  {
    MutexLock guard(lock_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace tavrin
