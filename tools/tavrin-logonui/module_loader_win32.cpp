#include <windows.h>

#include <utility>

#include "module_loader.h"

namespace tavrin::logonui {

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::filesystem::path& path, std::string& error) {
  // A full path, so its own folder is searched first for what it imports, as for a program that
  // enumerates providers.
  std::error_code failure;
  std::filesystem::path full = std::filesystem::absolute(path, failure);
  if (failure) full = path;
  full.make_preferred();
  HMODULE handle = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr) {
    error = "cannot load " + path.string() + ": error " + std::to_string(::GetLastError());
    return nullptr;
  }
  auto* getClassObject = reinterpret_cast<DllGetClassObjectFunction>(
      reinterpret_cast<void*>(::GetProcAddress(handle, "DllGetClassObject")));
  if (getClassObject == nullptr) {
    error = path.string() + " does not export DllGetClassObject";
    ::FreeLibrary(handle);
    return nullptr;
  }
  std::unique_ptr<LoadedModule> module(new LoadedModule());
  module->handle_ = handle;
  module->getClassObject_ = getClassObject;
  module->canUnloadNow_ =
      reinterpret_cast<DllCanUnloadNowFunction>(reinterpret_cast<void*>(::GetProcAddress(handle, "DllCanUnloadNow")));
  return module;
}

bool LoadedModule::TryUnload() {
  if (handle_ == nullptr || canUnloadNow_ == nullptr || canUnloadNow_() != S_OK) return false;
  getClassObject_ = nullptr;
  canUnloadNow_ = nullptr;
  ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
  return true;
}

}  // namespace tavrin::logonui
