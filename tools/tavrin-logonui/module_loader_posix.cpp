#include <dlfcn.h>

#include <utility>

#include "module_loader.h"

namespace tavrin::logonui {

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::filesystem::path& path, std::string& error) {
  // Local symbols, as a DLL's: the module's own copy of its code never answers for the host's.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    error = "cannot load " + path.string() + ": " + (reason != nullptr ? reason : "unknown error");
    return nullptr;
  }
  auto* getClassObject = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(handle, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    error = path.string() + " does not export DllGetClassObject";
    ::dlclose(handle);
    return nullptr;
  }
  std::unique_ptr<LoadedModule> module(new LoadedModule());
  module->handle_ = handle;
  module->getClassObject_ = getClassObject;
  module->canUnloadNow_ = reinterpret_cast<DllCanUnloadNowFunction>(::dlsym(handle, "DllCanUnloadNow"));
  return module;
}

bool LoadedModule::TryUnload() {
  if (handle_ == nullptr || canUnloadNow_ == nullptr || canUnloadNow_() != S_OK) return false;
  getClassObject_ = nullptr;
  canUnloadNow_ = nullptr;
  ::dlclose(std::exchange(handle_, nullptr));
  return true;
}

}  // namespace tavrin::logonui
