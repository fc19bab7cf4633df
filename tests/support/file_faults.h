#pragma once
#include "platform/posix/file_faults.h"

namespace tavrin::testing {

// Disarms every file fault when the test ends, whatever it armed.
struct ScopedFileFaults {
  ScopedFileFaults() { ClearFileFaults(); }
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;
  ~ScopedFileFaults() { ClearFileFaults(); }
  void Arm(const FileFault& fault) const { ArmFileFault(fault); }
};

}  // namespace tavrin::testing
