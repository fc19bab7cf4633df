#pragma once
#include <string>

#include "platform/wide_text.h"

namespace tavrin {

// Why the credential store's folder cannot serve the account commands.
enum class StoreFault {
  None,
  FolderMissing,  // nothing at the folder's path, or a link to nothing
  NotAFolder,     // something is there that is not a folder that lists (a file in its place)
  CannotWrite,    // no file can be made in it: a read-only file system or no rights
  NoIdentity,     // the computer identifier (the id file) cannot be read, or could not be made
};

struct StoreCondition {
  StoreFault fault = StoreFault::None;
  unsigned long code = 0;  // the platform's error number of the step that failed, when one did
  bool Usable() const noexcept { return fault == StoreFault::None; }
  bool operator==(const StoreCondition&) const = default;
};

// How much a check looks at. Quick: a file can be made (and removed again at once) in the folder
// and its id file reads. WithListing: the folder also lists, which costs more in a large folder.
enum class StoreCheck { Quick, WithListing };

// Looks at the folder as the store uses it, changing nothing in it: it must take a new file (named
// as a write's file, "write-<uuid>.probe", so that recovery removes one a crash left) and hold an
// id file of six bytes that reads; when it does not, a listing tells a folder that is missing or
// not a folder from one that takes no file. An id file another open holds counts as readable.
StoreCondition InspectStoreFolder(const WideString& folder, StoreCheck check = StoreCheck::WithListing);

// The cause in a sentence an administrator can act on; empty when the store can be used.
std::string StoreProblemText(const StoreCondition& condition, const WideString& folder);

}  // namespace tavrin
