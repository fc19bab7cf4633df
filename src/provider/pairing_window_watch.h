#pragma once
#include <cstdint>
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
  // Starts the thread, which keeps owner (what the window and the receiver live in) alive until it
  // ends.
  PairingWindowWatch(std::shared_ptr<void> owner, PairingWindow& window, CredentialsReceiver* receiver) noexcept;
  PairingWindowWatch(const PairingWindowWatch&) = delete;
  PairingWindowWatch& operator=(const PairingWindowWatch&) = delete;
  // Ends the window's waits, so the thread ends by itself; on LogonUI's thread, so it does not wait.
  ~PairingWindowWatch();

  // For tests, never on LogonUI's thread: waits until the thread has ended.
  void WaitForThread() noexcept;

 private:
  PairingWindow& window_;
  std::unique_ptr<ThreadHandle> thread_;
};

}  // namespace tavrin
