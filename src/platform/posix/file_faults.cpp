#include "platform/posix/file_faults.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace tavrin {

namespace {

std::atomic<bool> armed{false};

std::mutex& FaultLock() {
  static std::mutex lock;
  return lock;
}

std::vector<FileFault>& Faults() {
  static std::vector<FileFault> faults;
  return faults;
}

bool Matches(const FileFault& fault, FileStep step, const std::string& path) {
  return fault.step == step && path.find(fault.pathPart) != std::string::npos;
}

bool Fires(FileStep step, const std::string& path, const std::string* otherPath) {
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
}

bool FileFaultFires(FileStep step, const std::string& path) { return Fires(step, path, nullptr); }

bool FileFaultFires(FileStep step, const std::string& path, const std::string& otherPath) {
  return Fires(step, path, &otherPath);
}

bool AnyFileFaultArmed() noexcept { return armed.load(std::memory_order_acquire); }

}  // namespace tavrin
