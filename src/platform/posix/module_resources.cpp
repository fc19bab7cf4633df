#include "platform/module_resources.h"

#include "platform/posix/standin/standin.h"

namespace tavrin {

HINSTANCE ModuleContaining(const void* address) noexcept { return standin::ModuleHandleOf(address); }

bool RegisterModuleBitmap(HINSTANCE module, WORD id, const unsigned char* file, std::size_t size) noexcept {
  try {
    return standin::RegisterBitmapResource(module, id, file, size);
  } catch (...) {
    return false;  // the stand-in copies the bytes; a failed copy leaves the module without its image
  }
}

}  // namespace tavrin
