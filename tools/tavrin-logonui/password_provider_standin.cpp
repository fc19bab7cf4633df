#include "password_provider_standin.h"

#include <atomic>
#include <new>

#include "platform/com/com_api.h"

#if defined(_WIN32)
// mingw-w64's IUnknown and IClassFactory have public non-virtual destructors; COM objects are never
// deleted through an interface pointer, so the warning does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

namespace tavrin::logonui {

namespace {

// Stands for Windows' own password provider: only its existence is ever checked.
class CPasswordProviderStandIn final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!(riid == IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
  }

 private:
  ~CPasswordProviderStandIn() = default;
  std::atomic<ULONG> refCount_{1};
};

class CPasswordProviderFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_IClassFactory, QiOffset<IClassFactory>(this)}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* provider = new (std::nothrow) CPasswordProviderStandIn();
    if (provider == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = provider->QueryInterface(riid, ppv);
    provider->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  ~CPasswordProviderFactory() = default;
  std::atomic<ULONG> refCount_{1};
};

}  // namespace

#if defined(_WIN32)
#pragma GCC diagnostic pop
#endif

IClassFactory* CreatePasswordProviderStandInFactory() { return new (std::nothrow) CPasswordProviderFactory(); }

}  // namespace tavrin::logonui
