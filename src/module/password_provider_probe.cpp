#include "module/password_provider_probe.h"

#include "platform/com/com_api.h"
#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"

namespace tavrin {

HRESULT ProbePasswordProvider() noexcept {
  ComPtr<IUnknown> instance;
  HRESULT hr =
      CoCreateInstance(CLSID_PasswordCredentialProvider, nullptr, CLSCTX_ALL, IID_IUnknown, instance.ReceiveVoid());
  if (hr == REGDB_E_CLASSNOTREG) {
    hr =
        CoCreateInstance(CLSID_V1PasswordCredentialProvider, nullptr, CLSCTX_ALL, IID_IUnknown, instance.ReceiveVoid());
  }
  return hr;
}

}  // namespace tavrin
