#include "module/class_factory.h"

#include "base/module_lock.h"
#include "module/provider_creation.h"
#include "platform/com/com_api.h"

namespace tavrin {

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  static const QITAB table[] = {{&IID_IClassFactory, 0}, {nullptr, 0}};
  return QISearch(this, table, riid, ppv);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return CreateProvider(riid, ppv, settings_);
}

HRESULT CClassFactory::LockServer(BOOL lock) {
  if (lock) {
    IncrementModuleLock();
  } else {
    DecrementModuleLock();
  }
  return S_OK;
}

}  // namespace tavrin
