#pragma once
#include "base/mutex.h"
#include "handoff/account_hand_off.h"
#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"

namespace tavrin {

// LogonUI's event sink while the provider is advised, and the one door through which the hand-off,
// the tiles and the pairing window's watch tell LogonUI to enumerate again. It is shared (the
// provider and its ServerHost's shared part hold it), so a server thread that outlives the provider
// still finds it and, with the sink let go at UnAdvise or the provider's end, tells nobody.
class ProviderEvents final : public CredentialsReceiver {
 public:
  ProviderEvents() = default;
  ProviderEvents(const ProviderEvents&) = delete;
  ProviderEvents& operator=(const ProviderEvents&) = delete;
  ~ProviderEvents() = default;

  // From LogonUI's thread: keeps events (null: none) and its context; the sink held before is
  // released outside the lock.
  void Use(ICredentialProviderEvents* events, UINT_PTR context) TAVRIN_EXCLUDES(lock_);
  // Reads the sink under the lock and calls CredentialsChanged after it, holding a reference, so
  // LogonUI may un-advise meanwhile and may enumerate on the spot.
  void NotifyCredentialsChanged() override TAVRIN_EXCLUDES(lock_);

 private:
  Mutex lock_;
  ComPtr<ICredentialProviderEvents> events_ TAVRIN_GUARDED_BY(lock_);
  UINT_PTR context_ TAVRIN_GUARDED_BY(lock_) = 0;
};

}  // namespace tavrin
