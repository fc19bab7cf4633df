#include "provider/provider_events.h"

#include <utility>

namespace tavrin {

void ProviderEvents::Use(ICredentialProviderEvents* events, UINT_PTR context) {
  ComPtr<ICredentialProviderEvents> released;
  {
    MutexLock guard(lock_);
    released = std::exchange(events_, ComPtr<ICredentialProviderEvents>::Share(events));
    context_ = context;
  }
  released.Reset();
}

void ProviderEvents::NotifyCredentialsChanged() {
  try {
    ComPtr<ICredentialProviderEvents> sink;
    UINT_PTR context = 0;
    {
      MutexLock guard(lock_);
      sink = ComPtr<ICredentialProviderEvents>::Share(events_.Get());
      context = context_;
    }
    if (sink != nullptr) sink->CredentialsChanged(context);
  } catch (...) {
    // Only the lock can throw here, before the sink was touched.
  }
}

}  // namespace tavrin
