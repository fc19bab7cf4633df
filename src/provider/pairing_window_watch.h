#pragma once
#include <memory>

#include "certificates/pairing_window.h"
#include "handoff/account_hand_off.h"
#include "platform/threads.h"

namespace tavrin {

// Tells LogonUI, through the provider, each time pairing at the PC opens or closes, so the tile
// is shown again with what holds now: the window closes on a server thread (a phone pinned) or by
// its time running out, when no LogonUI call is under way. Its own thread waits on the window and
// calls the receiver with no lock held, as the hand-off does.
class PairingWindowWatch {
 public:
  // Starts the thread; the window and the receiver are borrowed and outlive the watch.
  PairingWindowWatch(PairingWindow& window, CredentialsReceiver* receiver) noexcept;
  PairingWindowWatch(const PairingWindowWatch&) = delete;
  PairingWindowWatch& operator=(const PairingWindowWatch&) = delete;
  // Ends the window's waits and waits for the thread.
  ~PairingWindowWatch();

 private:
  static std::uint32_t ThreadProcedure(void* self);
  void Run();

  PairingWindow& window_;
  CredentialsReceiver* const receiver_;
  // The state when the watch was made: read before the thread starts, so that a change made before
  // the thread first runs is still told.
  const std::uint64_t firstState_;
  std::unique_ptr<ThreadHandle> thread_;
};

}  // namespace tavrin
