#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "store/credential_store.h"

namespace tavrin {

// The credential store's path operations, which only its own record operations use, opened to the
// tests that check them.
struct CredentialStorePaths {
  static WideString RecordFilePath(const CredentialStore& store, std::size_t index) {
    return store.RecordFilePath(index);
  }
  static WideString IvFilePath(const CredentialStore& store, FileHandle& recordFile) {
    return store.IvFilePath(recordFile);
  }
  static std::vector<WideString> ListRecordFiles(const CredentialStore& store) { return store.ListRecordFiles(); }
  static std::optional<std::size_t> FirstFreeIndex(const CredentialStore& store, const Logger& log) {
    return store.FirstFreeIndex(log);
  }
};

}  // namespace tavrin
