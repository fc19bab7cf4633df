// The module's own target: its two exports and the work of its load, and nothing else. Every object
// behind them lives in the core library, which the tests link unchanged.
#include "base/module_instance.h"
#include "module/module_entry.h"
#include "platform/winapi/windows_types.h"

#if defined(_WIN32)

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  tavrin::SetModuleInstance(instance);
  return TRUE;
}

#else

#include "platform/module_resources.h"

namespace {

// A shared library has no DllMain: the same work runs when the loader initialises the library.
struct LoadTimeAttach {
  LoadTimeAttach() noexcept {
    static const int anchor = 0;  // any address inside this library names it
    tavrin::OnModuleAttach(tavrin::ModuleContaining(&anchor));
  }
};
const LoadTimeAttach loadTimeAttach;

}  // namespace

#endif

extern "C" {

#if !defined(_WIN32)
// The only two symbols the Linux module exports (exports.map hides everything else).
__attribute__((visibility("default"))) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                                void** ppv);
__attribute__((visibility("default"))) HRESULT STDAPICALLTYPE DllCanUnloadNow();
#endif

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return tavrin::DllGetClassObject(clsid, riid, ppv);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return tavrin::DllCanUnloadNow(); }

}  // extern "C"
