#pragma once
// Windows side only: the security of folders that hold the module's secrets.
#include <windows.h>

namespace tavrin::win32 {

// Full control for SYSTEM and the Administrators group, passed on to every file and folder made
// inside (OICI); "P" keeps the parent's entries out, so ProgramData's read access for every local
// user does not reach the private key, and nobody else gets any access.
inline constexpr wchar_t kOwnerOnlyFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Security attributes carrying that access list, for CreateDirectoryW. Not inheritable as a handle.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() noexcept;
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  ~OwnerOnlySecurity();

  // Null when the descriptor could not be built; error() then holds GetLastError.
  SECURITY_ATTRIBUTES* attributes() noexcept { return descriptor_ != nullptr ? &attributes_ : nullptr; }
  DWORD error() const noexcept { return error_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace tavrin::win32
