#include "platform/posix/file_faults.h"

#include <atomic>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace tavrin {

namespace {

std::atomic<bool> armed{false};
std::atomic<int> fired{0};
std::atomic<int> killReport{-1};

const char* StepName(FileStep step) {
  switch (step) {
    case FileStep::Open:
      return "Open";
    case FileStep::Read:
      return "Read";
    case FileStep::Write:
      return "Write";
    case FileStep::Flush:
      return "Flush";
    case FileStep::Move:
      return "Move";
    case FileStep::Remove:
      return "Remove";
    case FileStep::MakeFolder:
      return "MakeFolder";
    case FileStep::List:
      return "List";
    case FileStep::FlushFolder:
      return "FlushFolder";
    case FileStep::Any:
      break;
  }
  return "Any";
}

void ReportKill(FileStep step, const std::string& path, const std::string* otherPath) {
  const int fd = killReport.load();
  if (fd < 0) return;
  std::string line = std::string(StepName(step)) + " " + path;
  if (otherPath != nullptr) line += " " + *otherPath;
  line += "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}

std::mutex& FaultLock() {
  static std::mutex lock;
  return lock;
}

std::vector<FileFault>& Faults() {
  static std::vector<FileFault> faults;
  return faults;
}

bool Matches(const FileFault& fault, FileStep step, const std::string& path) {
  return (fault.step == step || fault.step == FileStep::Any) && path.find(fault.pathPart) != std::string::npos;
}

bool Fires(FileStep step, const std::string& path, const std::string* otherPath, bool* kill) {
  if (!armed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> guard(FaultLock());
  for (FileFault& fault : Faults()) {
    if (fault.count == 0) continue;
    if (!Matches(fault, step, path) && (otherPath == nullptr || !Matches(fault, step, *otherPath))) continue;
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.count > 0) --fault.count;
    fired.fetch_add(1, std::memory_order_relaxed);
    if (fault.action == FileFaultAction::Kill) {
      ReportKill(step, path, otherPath);
      if (kill == nullptr) KillNow();
      *kill = true;
    }
    errno = fault.error;
    return true;
  }
  return false;
}

}  // namespace

void ArmFileFault(const FileFault& fault) {
  std::lock_guard<std::mutex> guard(FaultLock());
  Faults().push_back(fault);
  armed.store(true, std::memory_order_release);
}

void ClearFileFaults() {
  std::lock_guard<std::mutex> guard(FaultLock());
  Faults().clear();
  armed.store(false, std::memory_order_release);
  fired.store(0, std::memory_order_relaxed);
}

int FiredFileFaults() { return fired.load(std::memory_order_relaxed); }

bool FileFaultFires(FileStep step, const std::string& path) { return Fires(step, path, nullptr, nullptr); }

bool FileFaultFires(FileStep step, const std::string& path, const std::string& otherPath) {
  return Fires(step, path, &otherPath, nullptr);
}

bool FileFaultFires(FileStep step, const std::string& path, bool& kill) {
  kill = false;
  return Fires(step, path, nullptr, &kill);
}

void ReportFileKillsTo(int fd) noexcept { killReport.store(fd); }

void KillNow() noexcept {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached: SIGKILL cannot be caught
}

bool AnyFileFaultArmed() noexcept { return armed.load(std::memory_order_acquire); }

}  // namespace tavrin
