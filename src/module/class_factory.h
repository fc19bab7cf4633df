#pragma once
#include "platform/com/ref_counted.h"
#include "platform/com/unknown.h"
#include "provider/server_host.h"

#if defined(_WIN32)
// mingw-w64's IClassFactory has a public non-virtual destructor; COM objects are never deleted
// through an interface pointer, so the warning does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

namespace tavrin {

// The class factory of the provider class. Its reference count is atomic, as LogonUI may hold a
// factory on any thread; it does not count in the module lock (LockServer does that).
class CClassFactory final : public RefCounted<IClassFactory> {
 public:
  // One reference; the providers it makes get these settings for their ServerHost.
  explicit CClassFactory(ServerHostSettings settings) noexcept : settings_(std::move(settings)) {}
  CClassFactory(const CClassFactory&) = delete;
  CClassFactory& operator=(const CClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

  // A non-null outer object gives CLASS_E_NOAGGREGATION; otherwise a new provider (provider
  // creation), asked for riid.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  // TRUE increments the module lock count, FALSE decrements it; always S_OK.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ~CClassFactory() override = default;

  const ServerHostSettings settings_;
};

}  // namespace tavrin

#if defined(_WIN32)
#pragma GCC diagnostic pop
#endif
