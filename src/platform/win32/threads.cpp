#include "platform/threads.h"

#include <windows.h>

#include <new>

#include "platform/openssl_library.h"

namespace tavrin {

namespace {

struct Start {
  ThreadProcedure procedure;
  void* parameter;
};

DWORD WINAPI RunThread(LPVOID raw) {
  const Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  const DWORD result = start.procedure(start.parameter);
  EndOpenSslOnThisThread();
  return result;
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
  auto* start = new (std::nothrow) Start{procedure, parameter};
  if (!handle || start == nullptr) {
    delete start;
    return nullptr;
  }
  const HANDLE thread = CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    return nullptr;
  }
  handle->Adopt(thread);
  return handle;
}

}  // namespace tavrin
