#pragma once
#include <atomic>

#include "platform/com/unknown.h"

#if defined(_WIN32)
// mingw-w64's IClassFactory has a public non-virtual destructor; COM objects are never deleted
// through an interface pointer, so the warning does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

namespace tavrin {

// The class factory of the provider class. Its reference count is atomic, as LogonUI may hold a
// factory on any thread; it does not count in the module lock (LockServer does that).
class CClassFactory final : public IClassFactory {
 public:
  CClassFactory() noexcept = default;  // one reference
  CClassFactory(const CClassFactory&) = delete;
  CClassFactory& operator=(const CClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // A non-null outer object gives CLASS_E_NOAGGREGATION; otherwise a new provider (provider
  // creation), asked for riid.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  // TRUE increments the module lock count, FALSE decrements it; always S_OK.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  virtual ~CClassFactory() = default;

  std::atomic<LONG> referenceCount_{1};
};

}  // namespace tavrin

#if defined(_WIN32)
#pragma GCC diagnostic pop
#endif
