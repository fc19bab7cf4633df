#pragma once
#include <new>

#include "platform/winapi/windows_types.h"

namespace tavrin {

// Runs the body of a COM method and turns anything thrown into its HRESULT, so no exception ever
// crosses into LogonUI: a failed allocation is E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <typename Body>
HRESULT GuardComCall(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace tavrin
