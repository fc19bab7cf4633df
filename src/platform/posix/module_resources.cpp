#include "platform/module_resources.h"

#include "platform/posix/standin/standin.h"
#include "resources/tile_bitmap.h"

namespace tavrin {

HINSTANCE ModuleContaining(const void* address) noexcept { return standin::ModuleHandleOf(address); }

bool RegisterModuleResources(HINSTANCE module) noexcept {
  try {
    return standin::RegisterBitmapResource(module, kTileBitmapId, kTileBitmapFile, kTileBitmapFileSize);
  } catch (...) {
    return false;  // the stand-in copies the bytes; a failed copy leaves the module without its image
  }
}

}  // namespace tavrin
