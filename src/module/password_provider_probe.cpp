#include "module/password_provider_probe.h"

#include "platform/com/com_api.h"
#include "platform/com/credential_provider.h"

namespace tavrin {

HRESULT ProbePasswordProvider() noexcept {
  IUnknown* instance = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_PasswordCredentialProvider, nullptr, CLSCTX_ALL, IID_IUnknown,
                                reinterpret_cast<void**>(&instance));
  if (hr == REGDB_E_CLASSNOTREG) {
    hr = CoCreateInstance(CLSID_V1PasswordCredentialProvider, nullptr, CLSCTX_ALL, IID_IUnknown,
                          reinterpret_cast<void**>(&instance));
  }
  if (SUCCEEDED(hr) && instance != nullptr) instance->Release();
  return hr;
}

}  // namespace tavrin
