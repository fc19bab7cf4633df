#include <atomic>
#include <new>

#include "platform/com/com_api.h"
#include "platform/com/credential_provider.h"
#include "platform/posix/standin/standin.h"
#include "platform/secure_wipe.h"
#include "standin_services.h"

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

bool RegisterSystemCredentialProviders() {
  auto* factory = new (std::nothrow) CPasswordProviderFactory();
  if (factory == nullptr) return false;
  const bool registered = standin::RegisterClassObject(CLSID_PasswordCredentialProvider, factory);
  factory->Release();
  return registered;
}

bool ReadBitmapPixels(HBITMAP bitmap, TileImage& out) {
  standin::BitmapPixels pixels;
  if (!standin::ReadBitmapPixels(bitmap, pixels)) return false;
  out.width = pixels.width;
  out.height = pixels.height;
  out.rgb = std::move(pixels.rgb);
  return true;
}

bool ReadPackedCredentialBuffer(const BYTE* buffer, std::size_t size, WideString& userName, WideString& password) {
  standin::PackedCredentials packed;
  if (!standin::ReadPackedCredentials(buffer, size, packed)) return false;
  userName = packed.userName;
  password = packed.password;
  SecureWipe(packed.password.data(), packed.password.size() * sizeof(char16_t));
  return true;
}

}  // namespace tavrin::logonui
