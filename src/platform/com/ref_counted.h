#pragma once
// Reference counting and a class object for COM objects: the module's provider, tile and class
// factory, and what hosts and test doubles make (the LogonUI stand-in's sinks and users, its
// password-provider stand-in, the tests' fake module).
#include <atomic>
#include <new>

#include "platform/com/com_api.h"
#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

#if defined(_WIN32)
// mingw-w64's IUnknown and IClassFactory have public non-virtual destructors; COM objects are never
// deleted through an interface pointer (Release deletes through RefCounted's virtual destructor),
// so the warning does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

namespace tavrin {

// AddRef and Release for every interface in Interfaces: one count, from any thread, and the object
// deleted when the last reference goes. An object starts with one reference, its creator's.
template <typename... Interfaces>
class RefCounted : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
  }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> refCount_{1};
};

// The class object of one class: CreateInstance makes a new T (never aggregated) and asks it for
// the interface.
template <typename T>
class ClassFactoryOf final : public RefCounted<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_IClassFactory, QiOffset<IClassFactory>(this)}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    const ComPtr<T> object = ComPtr<T>::Attach(new (std::nothrow) T());
    if (object == nullptr) return E_OUTOFMEMORY;
    return object->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  ~ClassFactoryOf() override = default;
};

}  // namespace tavrin

#if defined(_WIN32)
#pragma GCC diagnostic pop
#endif
