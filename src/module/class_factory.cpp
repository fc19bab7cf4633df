#include "module/class_factory.h"

#include "module/module_lock.h"
#include "module/provider_creation.h"
#include "platform/com/com_api.h"

namespace tavrin {

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  static const QITAB table[] = {{&IID_IClassFactory, 0}, {nullptr, 0}};
  return QISearch(this, table, riid, ppv);
}

ULONG CClassFactory::AddRef() { return static_cast<ULONG>(referenceCount_.fetch_add(1) + 1); }

ULONG CClassFactory::Release() {
  const LONG count = referenceCount_.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return CreateProvider(riid, ppv);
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
