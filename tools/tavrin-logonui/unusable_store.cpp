#include "unusable_store.h"

#include <fstream>

#include "store/credential_store.h"

namespace tavrin::logonui {

bool MakeStoreUnusable(const std::filesystem::path& dataFolder, std::filesystem::path& records, std::string& error) {
  namespace fs = std::filesystem;
  records = dataFolder / fs::path(CredentialStore::DefaultFolder());
  std::error_code failure;
  const fs::file_status status = fs::symlink_status(records, failure);
  if (status.type() == fs::file_type::not_found) failure.clear();
  if (fs::is_regular_file(status)) return true;  // an earlier run's
  if (fs::is_directory(status)) {
    if (!fs::is_empty(records, failure) || failure) {
      error = "--store-unusable will not delete the records in " + records.string() + ": use a new --data-dir";
      return false;
    }
    fs::remove(records, failure);
  } else if (fs::exists(status)) {
    error = "--store-unusable: " + records.string() + " is neither a folder nor a file";
    return false;
  }
  std::ofstream file(records, std::ios::binary | std::ios::trunc);
  if (!failure && (file << "A file where the records folder belongs: tavrin-logonui --store-unusable.\n") &&
      file.flush()) {
    return true;
  }
  error = "--store-unusable cannot put a file at " + records.string();
  return false;
}

}  // namespace tavrin::logonui
