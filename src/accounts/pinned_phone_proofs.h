#pragma once
#include "handoff/logon_proofs.h"

namespace tavrin {

class DeviceCertificates;

// The hand-off's LogonProofs over the pinned phones: what a phone proved is kept in its folder
// beside its pinned certificate, and goes when it is unpaired. The pinned certificates are borrowed
// and outlive it.
class PinnedPhoneProofs final : public LogonProofs {
 public:
  explicit PinnedPhoneProofs(DeviceCertificates& devices) : devices_(devices) {}

  bool HasLoggedOn(const std::string& phone, const WideString& account) override;
  void NoteLoggedOn(const std::string& phone, const WideString& account) override;

 private:
  DeviceCertificates& devices_;
};

}  // namespace tavrin
