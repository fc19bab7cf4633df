#include "platform/threads.h"

#include <windows.h>

#include <new>

#include "platform/openssl_library.h"

namespace tavrin {

namespace {

struct Start {
  ThreadProcedure procedure;
  void* parameter;
  HMODULE module;  // a reference of the thread's own on the module its code is in; null without one
};

// A thread of the module's own must not return into the module once it may be unloaded: the last
// instructions after its work ends would run in freed memory. It holds its own reference on the
// module and gives it back with FreeLibraryAndExitThread, which never returns (Microsoft's page on
// FreeLibraryAndExitThread: calling FreeLibrary and ExitThread apart leaves that race).
DWORD WINAPI RunThread(LPVOID raw) {
  const Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  const DWORD result = start.procedure(start.parameter);
  EndOpenSslOnThisThread();
  if (start.module != nullptr) FreeLibraryAndExitThread(start.module, result);
  return result;
}

// The module holding RunThread, with its reference count raised by one (GetModuleHandleExW with
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS); null when it cannot be had.
HMODULE ReferenceOwnModule() noexcept {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunThread), &module))
    return nullptr;
  return module;
}

class Win32ThreadHandle final : public ThreadHandle {
 public:
  Win32ThreadHandle() = default;
  Win32ThreadHandle(const Win32ThreadHandle&) = delete;
  Win32ThreadHandle& operator=(const Win32ThreadHandle&) = delete;
  // Only the handle goes: a thread still running carries on.
  ~Win32ThreadHandle() override {
    if (thread_ != nullptr) CloseHandle(thread_);
  }

  void Adopt(HANDLE thread) noexcept { thread_ = thread; }

  bool WaitFor(std::uint32_t milliseconds) override {
    return WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
  }

 private:
  HANDLE thread_ = nullptr;
};

}  // namespace

std::unique_ptr<ThreadHandle> StartThread(ThreadProcedure procedure, void* parameter) noexcept {
  if (procedure == nullptr) return nullptr;
  // Everything that can fail comes before the thread exists, so a started thread always has its
  // handle object.
  std::unique_ptr<Win32ThreadHandle> handle(new (std::nothrow) Win32ThreadHandle());
  auto* start = new (std::nothrow) Start{procedure, parameter, nullptr};
  if (!handle || start == nullptr) {
    delete start;
    return nullptr;
  }
  // Taken before the thread exists, by a caller the module is still loaded for.
  start->module = ReferenceOwnModule();
  const HANDLE thread = CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == nullptr) {
    if (start->module != nullptr) FreeLibrary(start->module);
    delete start;
    return nullptr;
  }
  handle->Adopt(thread);
  return handle;
}

}  // namespace tavrin
