#pragma once
// COM and shell basics: the task allocator, string copies, table-driven QueryInterface and object
// creation by class identifier. Windows: ole32 and shlwapi. Linux: the stand-in runtime, whose class
// table a host fills (platform/posix/standin/standin.h).
#include "platform/com/unknown.h"
#include "platform/winapi/windows_types.h"

#if defined(_WIN32)

#include <objbase.h>
#include <shlwapi.h>

#else

// One interface of an object for QISearch: its identifier and the byte offset of its vtable pointer
// from the object's start. A table ends with {nullptr, 0}.
struct QITAB {
  const IID* piid;
  int dwOffset;
};
using LPCQITAB = const QITAB*;

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
};
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

extern "C" {

// Never null for a size of 0; null when memory runs out.
TAVRIN_WINAPI_EXPORT LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
TAVRIN_WINAPI_EXPORT void WINAPI CoTaskMemFree(LPVOID pv);

// A CoTaskMemAlloc copy of psz. A null psz gives E_INVALIDARG; on failure *ppwsz is null.
TAVRIN_WINAPI_EXPORT HRESULT WINAPI SHStrDupW(LPCWSTR psz, LPWSTR* ppwsz);

// The interface of `that` whose identifier is riid, AddRef'd; IID_IUnknown gives the first entry.
// Otherwise E_NOINTERFACE and a null *ppv.
TAVRIN_WINAPI_EXPORT HRESULT WINAPI QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv);

// Creates an object of a registered class through its class factory. REGDB_E_CLASSNOTREG when the
// class is not registered for an in-process context.
TAVRIN_WINAPI_EXPORT HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext,
                                                     REFIID riid, LPVOID* ppv);

}  // extern "C"

#endif  // _WIN32

namespace tavrin {

// The QITAB offset of Interface within an object: the distance from the object to its Interface
// sub-object, taken from a live object so no pointer is made up.
template <typename Interface, typename Class>
int QiOffset(Class* object) noexcept {
  return static_cast<int>(reinterpret_cast<const char*>(static_cast<Interface*>(object)) -
                          reinterpret_cast<const char*>(object));
}

}  // namespace tavrin
