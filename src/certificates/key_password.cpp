#include "certificates/key_password.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "base/secure_deleters.h"
#include "certificates/file_replacement.h"
#include "certificates/tls_identity.h"
#include "logging/logger.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/uuid.h"

namespace tavrin {

SecretBytes CreateKeyPassword() {
  std::array<char, kUuidTextLength + 1> uuid{};
  if (!CreateUuidText(uuid)) return {};
  SecretBytes password(uuid.data(), kUuidTextLength);
  SecureWipe(uuid.data(), uuid.size());

  std::vector<unsigned char> blob;
  if (!ProtectAccountData(password.data(), password.size(), blob)) return {};

  const WideString path = KeyPasswordFilePath();
  FileError error;
  FileHandle file = OpenFile(path, FileAccess::ReadWrite, FileDisposition::CreateAlways, &error);
  if (!file.IsValid()) {
    LogMain("Failed to create private key password file: " + ToUtf8(path) + " error: " + std::to_string(error.code));
    return {};
  }
  std::size_t done = 0;
  if (!WriteToFile(file, blob.data(), blob.size(), done) || done != blob.size()) return {};
  return password;
}

namespace {

// An earlier version protected the password for the whole machine, which any local user can undo;
// the file is replaced by the account form, all at once, so a failure leaves the old file readable.
void ProtectForThisAccount(const unsigned char* password, std::size_t length) {
  std::vector<unsigned char> blob;
  const bool replaced = ProtectAccountData(password, length, blob) &&
                        ReplaceWholeFile(KeyPasswordFilePath(), blob.data(), blob.size()) == FileReplacement::Replaced;
  LogMain(replaced ? "The private key password is now protected for this account alone."
                   : "Could not protect the private key password for this account alone; it stays readable by "
                     "every local account.",
          LogImportance::Security);
}

}  // namespace

KeyPasswordHolder ReadKeyPassword() {
  FileHandle file = OpenFile(KeyPasswordFilePath(), FileAccess::Read, FileDisposition::OpenExisting);
  if (!file.IsValid()) return nullptr;
  std::uint64_t size = 0;
  if (!FileSizeOf(file, size) || size == 0 || size > kMaxKeyPasswordFileBytes) return nullptr;
  std::vector<unsigned char> blob(static_cast<std::size_t>(size));
  std::size_t done = 0;
  if (!ReadFromFile(file, blob.data(), blob.size(), done)) return nullptr;
  file.Close();
  blob.resize(done);

  SecretBytes plain(blob.size());
  std::size_t length = 0;
  ProtectionScope scope = ProtectionScope::Account;
  if (!UnprotectData(blob.data(), blob.size(), plain.data(), plain.size(), length, &scope)) {
    LogMain("Failed to decrypt private key content!");
    return nullptr;
  }
  if (scope == ProtectionScope::Machine) ProtectForThisAccount(plain.data(), length);
  char* text = new (std::nothrow) char[length + 1];
  if (text == nullptr) return nullptr;
  std::memcpy(text, plain.data(), length);
  text[length] = '\0';
  try {
    return KeyPasswordHolder(text, SecureArrayDeleter<char>{length + 1});
  } catch (const std::bad_alloc&) {
    // The holder's own allocation failed; shared_ptr has already released the text through the
    // deleter.
    return nullptr;
  }
}

int KeyPasswordCallback(char* buffer, int size, int /*rwflag*/, void* userData) {
  if (buffer == nullptr || size <= 0) return 0;
  const auto room = static_cast<std::size_t>(size - 1);
  std::size_t length = 0;
  if (userData != nullptr) {
    const char* text = static_cast<const char*>(userData);
    const void* end = std::memchr(text, '\0', room);
    length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : room;
    std::memcpy(buffer, text, length);
  }
  buffer[length] = '\0';
  buffer[size - 1] = '\0';
  return static_cast<int>(length);
}

}  // namespace tavrin
