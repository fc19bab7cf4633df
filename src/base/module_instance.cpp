#include "base/module_instance.h"

#include <atomic>

#include "platform/module_resources.h"
#include "resources/tile_bitmap.h"

namespace tavrin {

namespace {

std::atomic<HINSTANCE> moduleInstance{nullptr};

}  // namespace

HINSTANCE ModuleInstance() noexcept { return moduleInstance.load(); }

void SetModuleInstance(HINSTANCE instance) noexcept { moduleInstance.store(instance); }

void OnModuleAttach(HINSTANCE instance) noexcept {
  SetModuleInstance(instance);
  // A module without its image still serves; the tile then reports LoadBitmapW's error.
#if defined(_WIN32)
  RegisterModuleBitmap(instance, kTileBitmapId, nullptr, 0);
#else
  RegisterModuleBitmap(instance, kTileBitmapId, kTileBitmapFile, kTileBitmapFileSize);
#endif
}

}  // namespace tavrin
