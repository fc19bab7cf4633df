#include "platform/module_resources.h"

namespace tavrin {

HINSTANCE ModuleContaining(const void* address) noexcept {
  HMODULE module = nullptr;
  // Without taking a reference: the caller is code of that very module.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

bool RegisterModuleBitmap(HINSTANCE /*module*/, WORD /*id*/, const unsigned char* /*file*/,
                          std::size_t /*size*/) noexcept {
  return true;
}

}  // namespace tavrin
