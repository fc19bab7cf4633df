#include "password_provider_standin.h"

#include <new>

#include "platform/com/ref_counted.h"

namespace tavrin::logonui {

namespace {

// Stands for Windows' own password provider: only its existence is ever checked.
class PasswordProviderStandIn final : public RefCounted<IUnknown> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!(riid == IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }

 private:
  ~PasswordProviderStandIn() override = default;
};

}  // namespace

IClassFactory* CreatePasswordProviderStandInFactory() {
  return new (std::nothrow) ClassFactoryOf<PasswordProviderStandIn>();
}

}  // namespace tavrin::logonui
