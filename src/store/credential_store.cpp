#include "store/credential_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>

#include "platform/random.h"
#include "platform/uuid.h"
#include "store/cryptographer.h"

namespace tavrin {

namespace {

constexpr std::size_t kIdBytes = 6;
constexpr std::size_t kIvBytes = CCryptographer::kBlockBytes;
// The folder also holds the id file, an IV file per record and, briefly, the files of a write.
constexpr std::size_t kMaxListedNames = 4 * kMaxRecordFiles;

// PathRemoveExtensionW: drops the last dot and what follows, unless a space follows it (a file
// name extension holds no space).
WideString WithoutExtension(const WideString& name) {
  const std::size_t dot = name.find_last_of(u'.');
  if (dot == WideString::npos || name.find(u' ', dot) != WideString::npos) return name;
  return name.substr(0, dot);
}

std::string ErrorCodeText(const FileError& error) { return std::to_string(error.code); }

// A write goes to files whose names hold no ".crypt", so a search never takes them for records.
struct WriteNames {
  WideString record;
  WideString iv;
  WideString previousIv;
};

bool MakeWriteNames(const WideString& folder, WriteNames& names) {
  std::array<char, kUuidTextLength + 1> uuid{};
  if (!CreateUuidText(uuid)) return false;
  const WideString tag = WidenAscii(uuid.data());
  const WideString prefix = folder + kPathSeparator;
  names.record = prefix + u"record-" + tag + u".tmp";
  names.iv = prefix + u"iv-" + tag + u".tmp";
  names.previousIv = prefix + u"iv-" + tag + u".old";
  return true;
}

bool WriteAll(FileHandle& file, const void* bytes, std::size_t n, FileError& error) {
  std::size_t done = 0;
  if (!WriteToFile(file, bytes, n, done, &error) || done != n) {
    if (error.kind == FileErrorKind::None) error.kind = FileErrorKind::Other;
    return false;
  }
  return FlushFile(file, &error);
}

}  // namespace

WideString CredentialStore::DefaultFolder() { return u"Tavrin Credentials"; }

CredentialStore::CredentialStore(WideString folder) : folder_(std::move(folder)) {
  try {
    LoadComputerId();
  } catch (const std::bad_alloc&) {
    computerId_.fill('\0');
  }
}

std::string CredentialStore::ComputerId() const { return std::string(computerId_.data()); }

void CredentialStore::LoadComputerId() {
  computerId_.fill('\0');
  // An existing folder is fine; one that cannot be made shows up as the id file failing below.
  MakeFolder(folder_, FolderAccess::OwnerOnly);
  const WideString idPath = folder_ + kPathSeparator + u"id";

  FileHandle existing = OpenFile(idPath, FileAccess::Read, FileDisposition::OpenExisting);
  if (existing.IsValid()) {
    // Whatever six bytes the file holds are the identifier; a shorter file leaves it empty and
    // stays as it is.
    char bytes[kIdBytes];
    std::size_t done = 0;
    if (ReadFromFile(existing, bytes, sizeof bytes, done) && done == kIdBytes) {
      std::memcpy(computerId_.data(), bytes, kIdBytes);
    }
    return;
  }

  FileHandle created = OpenFile(idPath, FileAccess::ReadWrite, FileDisposition::CreateNew);
  if (!created.IsValid()) return;
  std::uint32_t seed = 0;
  bool written = false;
  std::string digits;
  if (RandomBytes(&seed, sizeof seed)) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> draw(100000, 999999);
    digits = std::to_string(draw(generator));
    FileError error;
    written = WriteAll(created, digits.data(), digits.size(), error);
  }
  created.Close();
  if (!written) {
    // A short id file would stay the identifier's grave: it is never replaced. Without it the
    // next load draws again.
    RemoveFile(idPath);
    return;
  }
  std::memcpy(computerId_.data(), digits.data(), kIdBytes);
}

WideString CredentialStore::RecordFilePath(std::size_t index) const {
  return folder_ + kPathSeparator + WidenAscii(std::to_string(index)) + u".crypt";
}

WideString CredentialStore::IvFilePath(FileHandle& recordFile) const {
  WideString name;
  if (!FinalFileName(recordFile, name)) return {};
  return folder_ + kPathSeparator + WithoutExtension(name) + u"_IV";
}

std::vector<WideString> CredentialStore::ListRecordFiles() const {
  std::vector<WideString> names;
  if (!ListFolder(folder_, kMaxListedNames, names)) return {};
  std::vector<WideString> records;
  for (WideString& name : names) {
    if (records.size() == kMaxRecordFiles) break;
    if (name.find(u".crypt") != WideString::npos) records.push_back(std::move(name));
  }
  return records;
}

std::optional<std::size_t> CredentialStore::FirstFreeIndex(const Logger& log) const {
  for (std::size_t index = 0; index < kMaxRecordFiles; ++index) {
    FileError error;
    FileHandle probe = OpenFile(RecordFilePath(index), FileAccess::Read, FileDisposition::OpenExisting, &error);
    if (probe.IsValid()) continue;
    if (error.kind == FileErrorKind::NotFound) {
      log.Log(std::to_string(index) + " found as the first available file index");
      return index;
    }
    // The same answer would come for every index.
    if (error.kind == FileErrorKind::PathNotFound || error.kind == FileErrorKind::NameTooLong) return std::nullopt;
    // Any other failure (for instance a file held open) counts as taken.
  }
  return std::nullopt;
}

CredentialStore::FoundRecord CredentialStore::FindRecordLocked(const Logger& log, FindMode mode, RecordKey key) {
  for (const WideString& name : ListRecordFiles()) {
    FileHandle record = OpenFile(folder_ + kPathSeparator + name, FileAccess::ReadWrite, FileDisposition::OpenExisting);
    if (!record.IsValid()) continue;
    const WideString ivPath = IvFilePath(record);
    if (ivPath.empty()) continue;
    FileHandle ivFile = OpenFile(ivPath, FileAccess::ReadWrite, FileDisposition::OpenExisting);
    if (!ivFile.IsValid()) continue;

    unsigned char iv[kIvBytes];
    std::size_t done = 0;
    if (!ReadFromFile(ivFile, iv, sizeof iv, done) || done != kIvBytes) continue;
    std::uint64_t size = 0;
    if (!FileSizeOf(record, size) || size > kMaxRecordFileBytes) continue;
    std::vector<unsigned char> cipher(static_cast<std::size_t>(size));
    if (!ReadFromFile(record, cipher.data(), cipher.size(), done) || done != cipher.size()) continue;

    SecretBytes plain(cipher.size());
    std::size_t length = cipher.size();
    CCryptographer cryptographer;
    if (!cryptographer.Process(false, plain.data(), cipher.data(), length, key.data(), iv)) continue;
    plain.Resize(length);
    // A wrong key passes the padding check about once in 256 tries; its text is then noise.
    if (!IsWellFormedRecordText(ByteView(plain.data(), plain.size()))) continue;
    return FoundRecord{true, std::move(plain), std::move(record)};
  }

  FoundRecord none;
  const std::optional<std::size_t> index = FirstFreeIndex(log);
  if (index && mode == FindMode::CreateIfMissing) {
    none.file = OpenFile(RecordFilePath(*index), FileAccess::ReadWrite, FileDisposition::OpenAlways);
  }
  return none;
}

bool CredentialStore::WriteRecordLocked(const Logger& log, FoundRecord record, SecretBytes text, RecordKey key) {
  if (!record.file.IsValid()) return false;
  WideString name;
  if (!FinalFileName(record.file, name)) return false;
  const WideString recordPath = folder_ + kPathSeparator + name;
  const WideString ivPath = folder_ + kPathSeparator + WithoutExtension(name) + u"_IV";

  if (text.empty()) {
    record.file.Close();
    FileError error;
    const bool removed = RemoveFile(recordPath, &error) || error.kind == FileErrorKind::NotFound;
    RemoveFile(ivPath);
    return removed;
  }

  // A record made by this search (an empty file at a free index) goes again when the write fails;
  // a record that existed stays as it was.
  auto fail = [&]() {
    record.file.Close();
    if (!record.found) RemoveFile(recordPath);
    return false;
  };

  if (text.size() > kMaxRecordTextBytes) return fail();
  std::vector<unsigned char> cipher(CCryptographer::CipherCapacity(text.size()));
  std::size_t length = text.size();
  CCryptographer cryptographer;
  if (!cryptographer.Process(true, text.data(), cipher.data(), length, key.data(), nullptr)) return fail();
  text.Clear();
  cipher.resize(length);

  if (!ReplaceRecordFiles(log, recordPath, ivPath, cipher, cryptographer.InitialIv(), record.file)) return fail();
  return true;
}

// Writes the new ciphertext and IV beside the record, then renames them into place. The old IV is
// first moved aside, so that a failure at any step puts the previous pair back.
bool CredentialStore::ReplaceRecordFiles(const Logger& log, const WideString& recordPath, const WideString& ivPath,
                                         const std::vector<unsigned char>& cipher,
                                         const std::array<unsigned char, 16>& iv, FileHandle& recordFile) {
  WriteNames temporary;
  if (!MakeWriteNames(folder_, temporary)) return false;
  auto cleanUp = [&]() {
    RemoveFile(temporary.record);
    RemoveFile(temporary.iv);
  };

  FileError error;
  FileHandle newRecord = OpenFile(temporary.record, FileAccess::ReadWrite, FileDisposition::CreateNew, &error);
  if (!newRecord.IsValid() || !WriteAll(newRecord, cipher.data(), cipher.size(), error)) {
    log.Log("Failed to write encrypted file " + ToUtf8(recordPath) + " error code: " + ErrorCodeText(error));
    newRecord.Close();
    cleanUp();
    return false;
  }
  newRecord.Close();

  FileHandle newIv = OpenFile(temporary.iv, FileAccess::ReadWrite, FileDisposition::CreateNew, &error);
  if (!newIv.IsValid()) {
    log.Log("Failed to create/open IV file: " + ToUtf8(ivPath) + " error code: " + ErrorCodeText(error));
    cleanUp();
    return false;
  }
  if (!WriteAll(newIv, iv.data(), iv.size(), error)) {
    log.Log("Failed to write IV file: " + ToUtf8(ivPath) + " error code: " + ErrorCodeText(error));
    newIv.Close();
    cleanUp();
    return false;
  }
  newIv.Close();

  // Windows cannot replace a file that is held open.
  recordFile.Close();
  auto replaceFailed = [&](const WideString& path) {
    log.Log("Failed to replace file " + ToUtf8(path) + " error code: " + ErrorCodeText(error));
    cleanUp();
    return false;
  };
  const bool hadIv = PathExists(ivPath);
  if (hadIv && !MoveFileReplacing(ivPath, temporary.previousIv, &error)) return replaceFailed(ivPath);
  if (!MoveFileReplacing(temporary.iv, ivPath, &error)) {
    if (hadIv) MoveFileReplacing(temporary.previousIv, ivPath);
    return replaceFailed(ivPath);
  }
  if (!MoveFileReplacing(temporary.record, recordPath, &error)) {
    if (hadIv) {
      MoveFileReplacing(temporary.previousIv, ivPath);
    } else {
      RemoveFile(ivPath);
    }
    return replaceFailed(recordPath);
  }
  if (hadIv) RemoveFile(temporary.previousIv);
  return true;
}

bool CredentialStore::FindRecord(const Logger& log, RecordKey key, SecretBytes& text) {
  text.Clear();
  try {
    std::lock_guard<std::mutex> guard(lock_);
    FoundRecord record = FindRecordLocked(log, FindMode::MustExist, key);
    if (!record.found) return false;
    text = std::move(record.text);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CredentialStore::AddAccount(const Logger& log, RecordKey key, ByteView name, ByteView password) {
  if (!IsStorableRecordItem(name) || !IsStorableRecordItem(password)) return false;
  try {
    std::lock_guard<std::mutex> guard(lock_);
    FoundRecord record = FindRecordLocked(log, FindMode::CreateIfMissing, key);
    SecretBytes text;
    if (record.found) {
      try {
        // Room for the new pair and its two line ends too, so the secret is copied once.
        text.Reserve(record.text.size() + name.size() + password.size() + 4);
        text.Append(record.text.data(), record.text.size());
      } catch (const std::bad_alloc&) {
        log.Log("Add credentials: OOM? Could not allocate: " + std::to_string(record.text.size()));
        return false;
      }
      const std::vector<SecretBytes> names = ListAccounts(std::move(record.text));
      if (names.size() >= kMaxAccountsPerRecord) return false;
      const SecretBytes wanted(name.data(), name.size());
      if (std::find(names.begin(), names.end(), wanted) != names.end()) return false;
    }
    AppendPair(text, name, password);
    return WriteRecordLocked(log, std::move(record), std::move(text), key);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CredentialStore::ChangeAccount(const Logger& log, RecordKey key, ByteView name, ByteView newName,
                                    ByteView newPassword) {
  if (!IsStorableRecordItem(name) || (!newName.empty() && !IsStorableRecordItem(newName)) ||
      (!newPassword.empty() && !IsStorableRecordItem(newPassword))) {
    return false;
  }
  try {
    std::lock_guard<std::mutex> guard(lock_);
    FoundRecord record = FindRecordLocked(log, FindMode::MustExist, key);
    if (!record.found) return false;
    SecretBytes text;
    if (!RewriteRecord(RewriteMode::Change, std::move(record.text), name, newName, newPassword, text)) return false;
    return WriteRecordLocked(log, std::move(record), std::move(text), key);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CredentialStore::RemoveAccount(const Logger& log, RecordKey key, ByteView name) {
  if (!IsStorableRecordItem(name)) return false;
  try {
    std::lock_guard<std::mutex> guard(lock_);
    FoundRecord record = FindRecordLocked(log, FindMode::MustExist, key);
    if (!record.found) return false;
    SecretBytes text;
    if (!RewriteRecord(RewriteMode::Remove, std::move(record.text), name, {}, {}, text)) return false;
    return WriteRecordLocked(log, std::move(record), std::move(text), key);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CredentialStore::DeleteRecord(const Logger& log, RecordKey key) {
  try {
    std::lock_guard<std::mutex> guard(lock_);
    FoundRecord record = FindRecordLocked(log, FindMode::MustExist, key);
    if (!record.found) return true;
    return WriteRecordLocked(log, std::move(record), SecretBytes(), key);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace tavrin
