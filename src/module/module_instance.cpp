#include "module/module_instance.h"

#include <atomic>

#include "platform/module_resources.h"

namespace tavrin {

namespace {

std::atomic<HINSTANCE> moduleInstance{nullptr};

}  // namespace

HINSTANCE ModuleInstance() noexcept { return moduleInstance.load(); }

void SetModuleInstance(HINSTANCE instance) noexcept { moduleInstance.store(instance); }

void OnModuleAttach(HINSTANCE instance) noexcept {
  SetModuleInstance(instance);
  // A module without its image still serves; the tile then reports LoadBitmapW's error.
  RegisterModuleResources(instance);
}

}  // namespace tavrin
