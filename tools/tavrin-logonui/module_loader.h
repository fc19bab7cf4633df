#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/winapi/windows_types.h"

namespace tavrin::logonui {

// The two entry points of an in-process COM server.
using DllGetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
using DllCanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

// A module loaded with the platform's library loader (dlopen, LoadLibraryW). It stays loaded for the
// process's life unless TryUnload finds DllCanUnloadNow willing, as COM unloads servers.
class LoadedModule {
 public:
  // Empty, with error set, when the module cannot be loaded or lacks DllGetClassObject.
  static std::unique_ptr<LoadedModule> Load(const std::filesystem::path& path, std::string& error);

  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule() = default;

  DllGetClassObjectFunction GetClassObject() const { return getClassObject_; }
  // The loader's handle (dlopen's, or the HMODULE); null once unloaded.
  void* Handle() const { return handle_; }
  // Unloads the module when it exports DllCanUnloadNow and that says S_OK; true when unloaded.
  bool TryUnload();

 private:
  LoadedModule() = default;

  void* handle_ = nullptr;
  DllGetClassObjectFunction getClassObject_ = nullptr;
  DllCanUnloadNowFunction canUnloadNow_ = nullptr;
};

}  // namespace tavrin::logonui
