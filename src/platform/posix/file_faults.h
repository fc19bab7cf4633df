#pragma once
#include <string>

#include "platform/posix/fault_count.h"

namespace tavrin {

// Failures on demand for the POSIX file stand-in, so tests can make exactly one step fail (the IV
// file cannot be created, the second rename fails, a write stops half-way) instead of arranging the
// disk. Nothing is armed in normal runs, and the check then costs one atomic load.
// Any matches every step, so a fault can stand at the Nth file call whatever it is.
enum class FileStep { Open, Read, Write, Flush, Move, Remove, MakeFolder, List, FlushFolder, Any };

// What a fault does when it fires: the call fails with error, or the process dies at once by
// SIGKILL (a write first moves half of its bytes), as at a power cut or an ended logon session.
enum class FileFaultAction { Fail, Kill };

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
  FileFaultAction action = FileFaultAction::Fail;
};

// A failing Write first moves half of its bytes, as a disk that fills up would.
void ArmFileFault(const FileFault& fault);
void ClearFileFaults();
// How many calls the armed faults have failed since they were last cleared, so a sweep can tell
// when an operation no longer reaches the Nth call.
int FiredFileFaults();

// For the stand-in itself: true (with errno set) when the call is to fail.
bool FileFaultFires(FileStep step, const std::string& path);
bool FileFaultFires(FileStep step, const std::string& path, const std::string& otherPath);
// For the stand-in's writes: as FileFaultFires, and kill tells whether the process is to die once
// the torn half is written (KillNow).
bool FileFaultFires(FileStep step, const std::string& path, bool& kill);
[[noreturn]] void KillNow() noexcept;

// Where a killing fault first writes one line naming the call it stops ("Move <from> <to>"), so a
// test can tell at which step of a write its process died. -1 (the default) writes nothing.
void ReportFileKillsTo(int fd) noexcept;
bool AnyFileFaultArmed() noexcept;

}  // namespace tavrin
