#pragma once
// IUnknown and IClassFactory. The Windows build takes them from <unknwn.h>; the Linux build declares
// them here in the documented slot order, with the COM calling convention.
#include "platform/winapi/windows_types.h"

#if defined(_WIN32)

#include <unknwn.h>

#else

// Interfaces have no virtual destructor: an object is destroyed by its own Release, never through an
// interface pointer, so the destructor is protected and takes no vtable slot.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;  // slot 0
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;                                         // slot 1
  virtual ULONG STDMETHODCALLTYPE Release() = 0;                                        // slot 2

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;                                              // 4

 protected:
  ~IClassFactory() = default;
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#endif  // _WIN32
