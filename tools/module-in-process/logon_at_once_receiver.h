#pragma once
#include <atomic>

#include "handoff/account_hand_off.h"

namespace tavrin::measuring {

// LogonUI for the measuring tools: every account handed over is taken and logs on at once, which
// frees the hand-off's one place for the next unlock (LogonUI does so through the tile's
// GetSerialization and ReportResult).
class LogonAtOnceReceiver final : public CredentialsReceiver {
 public:
  void Attach(AccountHandOff& handOff) { handOff_ = &handOff; }

  void NotifyCredentialsChanged() override {
    AccountHandOff* handOff = handOff_.load();
    if (handOff == nullptr) return;
    const HandOffSnapshot snapshot = handOff->Snapshot();
    if (snapshot.credentialsReady && handOff->Take(snapshot.number)) handOff->ReportLogon(snapshot.number, true);
  }

 private:
  std::atomic<AccountHandOff*> handOff_{nullptr};
};

}  // namespace tavrin::measuring
