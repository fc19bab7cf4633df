#include "module/module_entry.h"

#include <new>

#include "module/build_settings.h"
#include "module/class_factory.h"
#include "module/module_lock.h"

namespace tavrin {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(clsid, kProviderClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) CClassFactory;
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

HRESULT DllCanUnloadNow() noexcept { return ModuleLockCount() > 0 ? S_FALSE : S_OK; }

}  // namespace tavrin
