#include "store/store_condition.h"

#include <array>
#include <vector>

#include "platform/files.h"
#include "platform/uuid.h"

namespace tavrin {

namespace {

constexpr std::size_t kIdBytes = 6;

StoreCondition Fault(StoreFault fault, const FileError& error) { return StoreCondition{fault, error.code}; }

// What stands at the folder's path when it cannot serve.
StoreCondition WhyNotUsable(const WideString& folder, const FileError& writeError) {
  std::vector<WideString> names;
  FileError listError;
  if (ListFolder(folder, 1, names, &listError)) return Fault(StoreFault::CannotWrite, writeError);
  return Fault(PathExists(folder) ? StoreFault::NotAFolder : StoreFault::FolderMissing, listError);
}

StoreCondition InspectFolder(const WideString& folder, StoreCheck check) {
  std::array<char, kUuidTextLength + 1> uuid{};
  if (!CreateUuidText(uuid)) return {};  // no name for a probe: no sign the folder is broken
  const WideString probe = folder + kPathSeparator + u"write-" + WidenAscii(uuid.data()) + u".probe";
  FileError error;
  FileHandle made = OpenFile(probe, FileAccess::ReadWrite, FileDisposition::CreateNew, &error);
  if (!made.IsValid()) return WhyNotUsable(folder, error);
  made.Close();
  RemoveFile(probe);
  // A listing reads the file system's first block of names, which grows with the folder: only
  // after a failed command, where a folder that takes files but cannot be listed would otherwise
  // look like a wrong key.
  std::vector<WideString> names;
  if (check == StoreCheck::WithListing && !ListFolder(folder, 1, names, &error)) {
    return Fault(StoreFault::NotAFolder, error);
  }
  return {};
}

StoreCondition InspectIdentity(const WideString& folder) {
  FileError error;
  FileHandle id = OpenFile(folder + kPathSeparator + u"id", FileAccess::Read, FileDisposition::OpenExisting, &error);
  if (!id.IsValid()) {
    // Held by another open (another provider's store reading it at its start): it is there.
    return error.kind == FileErrorKind::SharingViolation ? StoreCondition{} : Fault(StoreFault::NoIdentity, error);
  }
  char bytes[kIdBytes + 1];
  std::size_t done = 0;
  if (!ReadFromFile(id, bytes, sizeof bytes, done, &error) || done != kIdBytes)
    return Fault(StoreFault::NoIdentity, error);
  return {};
}

}  // namespace

StoreCondition InspectStoreFolder(const WideString& folder, StoreCheck check) {
  try {
    const StoreCondition condition = InspectFolder(folder, check);
    return condition.Usable() ? InspectIdentity(folder) : condition;
  } catch (...) {
    return {};  // memory ran out: no sign the folder is broken
  }
}

std::string StoreProblemText(const StoreCondition& condition, const WideString& folder) {
  const std::string path = ToUtf8(folder);
  const std::string code = " (error code " + std::to_string(condition.code) + ")";
  switch (condition.fault) {
    case StoreFault::None:
      return {};
    case StoreFault::FolderMissing:
      return "the records folder " + path + " is missing, or a link to nothing" + code;
    case StoreFault::NotAFolder:
      return "the records folder " + path + " is not a folder that can be listed (a file in its place?)" + code;
    case StoreFault::CannotWrite:
      return "no file can be made in the records folder " + path + " (read-only, or no rights)" + code;
    case StoreFault::NoIdentity:
      return "the computer identifier " + path + ToUtf8(WideString(1, kPathSeparator)) +
             "id cannot be read or made (a folder in its place, or shorter than six bytes?)" + code;
  }
  return {};
}

}  // namespace tavrin
