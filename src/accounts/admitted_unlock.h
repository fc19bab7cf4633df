#pragma once
#include <memory>
#include <string>

namespace tavrin {

class AccountHandOff;
struct HandedOverAccount;

// An unlock the hand-off admitted, holding the account until HandOver gives it to the tile. The
// session answers the phone first, so LogonUI is told only after the reply went out. Move-only; the
// password is wiped when it goes.
class AdmittedUnlock {
 public:
  AdmittedUnlock() noexcept;
  AdmittedUnlock(AccountHandOff* handOff, std::unique_ptr<HandedOverAccount> account) noexcept;
  AdmittedUnlock(AdmittedUnlock&& other) noexcept;
  AdmittedUnlock& operator=(AdmittedUnlock&& other) noexcept;
  ~AdmittedUnlock();

  // Whether an account waits to be handed over.
  bool Pending() const noexcept { return account_ != nullptr; }
  // Offers the account to the hand-off (nothing without one) and writes the event of an unlock
  // handed over, naming the peer's address; afterwards none is pending.
  void HandOver(const std::string& peerAddress = {});

 private:
  AccountHandOff* handOff_ = nullptr;
  std::unique_ptr<HandedOverAccount> account_;
};

}  // namespace tavrin
