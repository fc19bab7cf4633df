#include "platform/win32/owner_only_security.h"

#include <sddl.h>

namespace tavrin::win32 {

OwnerOnlySecurity::OwnerOnlySecurity() noexcept {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnlyFolderSddl, SDDL_REVISION_1, &descriptor_,
                                                            nullptr)) {
    error_ = GetLastError();
    descriptor_ = nullptr;
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

}  // namespace tavrin::win32
