#include "module/module_entry.h"

#include <new>

#include "base/build_settings.h"
#include "base/com_call.h"
#include "base/module_lock.h"
#include "base/security_events.h"
#include "module/class_factory.h"
#include "platform/com/com_ptr.h"
#include "platform/openssl_library.h"

namespace tavrin {

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv, const ServerHostSettings& settings) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(clsid, kProviderClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  // The module's first call: OpenSSL is set up here, before any of the provider's work uses it.
  if (!InitializeOpenSsl()) return E_UNEXPECTED;
  ComPtr<CClassFactory> factory;
  const HRESULT made = GuardComCall([&] {
    factory.Reset(new (std::nothrow) CClassFactory(ServerHostSettings(settings)));
    return S_OK;
  });
  if (FAILED(made)) return made;
  if (factory == nullptr) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  return GuardComCall([&] { return GetClassObject(clsid, riid, ppv, ModuleServerHostSettings()); });
}

HRESULT DllCanUnloadNow() noexcept {
  if (ModuleLockCount() > 0 || RunningModuleThreads() > 0) return S_FALSE;
  // The module may be unloaded after this answer: what the event budget still counts is written,
  // and the event source let go.
  CloseSecurityEvents();
  return S_OK;
}

}  // namespace tavrin
