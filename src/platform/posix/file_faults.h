#pragma once
#include <string>

#include "platform/posix/fault_count.h"

namespace tavrin {

// Failures on demand for the POSIX file stand-in, so tests can make exactly one step fail (the IV
// file cannot be created, the second rename fails, a write stops half-way) instead of arranging the
// disk. Nothing is armed in normal runs, and the check then costs one atomic load.
enum class FileStep { Open, Read, Write, Flush, Move, Remove, MakeFolder, List };

struct FileFault {
  FileStep step = FileStep::Open;
  // The fault applies to calls whose path (for Move: the source or the target; for Read, Write and
  // Flush: the open file's path) contains this text. Empty matches every path.
  std::string pathPart;
  // errno the failing call reports.
  int error = 5;  // EIO
  // Matching calls to let through before the fault fires.
  int skip = 0;
  // How many matching calls fail once it fires, or kEveryCall.
  int count = 1;
};

// A failing Write first moves half of its bytes, as a disk that fills up would.
void ArmFileFault(const FileFault& fault);
void ClearFileFaults();

// For the stand-in itself: true (with errno set) when the call is to fail.
bool FileFaultFires(FileStep step, const std::string& path);
bool FileFaultFires(FileStep step, const std::string& path, const std::string& otherPath);
bool AnyFileFaultArmed() noexcept;

}  // namespace tavrin
