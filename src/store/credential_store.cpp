#include "store/credential_store.h"

#include <algorithm>
#include <cstring>
#include <map>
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

// The files of a write begin with this and hold no ".crypt", so no search takes them for records.
constexpr char16_t kWritePrefix[] = u"write-";
constexpr std::size_t kWritePrefixLength = 6;
constexpr char16_t kMarkerSuffix[] = u".marker";
constexpr std::size_t kMarkerSuffixLength = 7;
constexpr std::size_t kMaxMarkerBytes = 512;

bool StartsWith(const WideString& text, const WideString& prefix) { return text.rfind(prefix, 0) == 0; }
bool EndsWith(const WideString& text, const WideString& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

WideString IvNameOf(const WideString& recordName) { return WithoutExtension(recordName) + u"_IV"; }

// The files of one write, named by its tag.
struct WriteFiles {
  WideString record;
  WideString iv;
  WideString recordTag;  // the draft of the key's tag file
  WideString markerDraft;
  WideString marker;
};

WriteFiles WriteFilesOf(const WideString& folder, const WideString& tag) {
  const WideString stem = folder + kPathSeparator + kWritePrefix + tag;
  return WriteFiles{stem + u".record", stem + u".iv", stem + u".tag", stem + u".marker-draft", stem + kMarkerSuffix};
}

bool WriteAll(FileHandle& file, const void* bytes, std::size_t n, FileError& error) {
  std::size_t done = 0;
  if (!WriteToFile(file, bytes, n, done, &error) || done != n) {
    if (error.kind == FileErrorKind::None) error.kind = FileErrorKind::Other;
    return false;
  }
  return FlushFile(file, &error);
}

// A new file holding exactly these bytes, flushed to the disk.
bool WriteNewFile(const WideString& path, const void* bytes, std::size_t n, FileError& error) {
  FileHandle file = OpenFile(path, FileAccess::ReadWrite, FileDisposition::CreateNew, &error);
  if (!file.IsValid()) return false;
  return WriteAll(file, bytes, n, error);
}

// The marker names the record a write replaces and the size of its new ciphertext.
std::string MarkerText(const WideString& recordName, std::size_t cipherBytes) {
  return ToUtf8(recordName) + "\n" + std::to_string(cipherBytes) + "\n";
}

bool ReadMarker(const WideString& path, WideString& recordName, std::uint64_t& cipherBytes) {
  FileHandle file = OpenFile(path, FileAccess::Read, FileDisposition::OpenExisting);
  std::string text(kMaxMarkerBytes, '\0');
  std::size_t done = 0;
  if (!file.IsValid() || !ReadFromFile(file, text.data(), text.size(), done) || done == text.size()) return false;
  text.resize(done);
  const std::size_t first = text.find('\n');
  if (first == std::string::npos || first == 0 || text.back() != '\n') return false;
  const std::string size = text.substr(first + 1, text.size() - first - 2);
  if (size.empty() || size.size() > 8 || size.find_first_not_of("0123456789") != std::string::npos) return false;
  cipherBytes = std::stoull(size);
  if (!FromUtf8(text.substr(0, first), recordName)) return false;
  // Only a record of this folder: no separator of either platform, and never a file of a write.
  return recordName.find(u".crypt") != WideString::npos && recordName.find_first_of(u"/\\") == WideString::npos &&
         !StartsWith(recordName, kWritePrefix);
}

// True when nothing is at path or the file there has exactly this size.
bool AbsentOrOfSize(const WideString& path, std::uint64_t expected) {
  std::uint64_t size = 0;
  return !PathExists(path) || (QueryFileSize(path, size) && size == expected);
}

bool RemoveIfThere(const WideString& path) {
  FileError error;
  return RemoveFile(path, &error) || error.kind == FileErrorKind::NotFound;
}

enum class TagLook {
  Found,
  Missing,    // no tag file: the key has no tagged record
  Failed,     // the file may be there but could not be read
  Malformed,  // no tag file this store writes
};

TagLook ReadTagFile(const WideString& path, WideString& recordName, RecordIv& iv) {
  FileError error;
  // Opened as the record files are, for writing too: that open needs no check that it is no folder.
  FileHandle file = OpenFile(path, FileAccess::ReadWrite, FileDisposition::OpenExisting, &error);
  if (!file.IsValid()) return error.kind == FileErrorKind::NotFound ? TagLook::Missing : TagLook::Failed;
  char text[kMaxTagFileBytes];
  std::size_t done = 0;
  if (!ReadFromFile(file, text, sizeof text, done)) return TagLook::Failed;
  if (done == sizeof text || !ParseTagFileText(std::string_view(text, done), recordName, iv)) return TagLook::Malformed;
  return TagLook::Found;
}

bool ReadIvFile(const WideString& path, RecordIv& iv) {
  FileHandle file = OpenFile(path, FileAccess::ReadWrite, FileDisposition::OpenExisting);
  std::size_t done = 0;
  return file.IsValid() && ReadFromFile(file, iv.data(), iv.size(), done) && done == iv.size();
}

}  // namespace

WideString CredentialStore::DefaultFolder() { return u"Tavrin Credentials"; }

CredentialStore::CredentialStore(WideString folder, std::size_t maxRecords, std::size_t maxAccountsPerRecord)
    : folder_(std::move(folder)),
      maxRecords_(maxRecords),
      maxAccountsPerRecord_(std::min(maxAccountsPerRecord, kMaxAccountsPerRecord)),
      remembered_(maxRecords) {
  try {
    LoadComputerId();
  } catch (const std::bad_alloc&) {
    computerId_.fill('\0');
  }
  CheckCondition(Logger("main", 1));
}

std::string CredentialStore::ComputerId() const { return std::string(computerId_.data()); }

StoreCondition CredentialStore::CheckCondition(const Logger& log, StoreCheck check) {
  StoreCondition condition = InspectStoreFolder(folder_, check);
  // Without an identifier phones cannot tell this PC from another: the store does not serve.
  if (condition.Usable() && computerId_[0] == '\0') condition = StoreCondition{StoreFault::NoIdentity, 0};
  MutexLock guard(lock_);
  if (condition == lastCondition_) return condition;
  lastCondition_ = condition;
  if (condition.Usable()) {
    log.Log("The credential store can be used again");
  } else {
    log.Log("The credential store cannot be used, every account command gets -2: " +
            StoreProblemText(condition, folder_));
  }
  return condition;
}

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
  return folder_ + kPathSeparator + IvNameOf(name);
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

void CredentialStore::RecoverLocked(const Logger& log) {
  recovered_ = true;
  // Recovery renames and removes record files: the lookups after it start from a scan.
  remembered_.ForgetAll();
  std::vector<WideString> names;
  if (!ListFolder(folder_, kMaxListedNames, names)) {
    recovered_ = false;
    return;
  }
  const std::vector<WideString> unfinished = FinishMarkedWritesLocked(log, names);
  RemoveWriteLeftoversLocked(names, unfinished);
  RemoveEmptyRecordsLocked(log);
  // The tags of records gone go with the next inventory, which reads every tag file anyway.
  inventoried_ = false;
  removeDanglingTags_ = true;
}

std::vector<WideString> CredentialStore::FinishMarkedWritesLocked(const Logger& log,
                                                                  const std::vector<WideString>& names) {
  const WideString prefix = folder_ + kPathSeparator;
  // A marker is written only once both new files are whole on the disk: finish its renames.
  std::vector<WideString> unfinished;
  for (const WideString& name : names) {
    if (!StartsWith(name, kWritePrefix) || !EndsWith(name, kMarkerSuffix)) continue;
    const WideString tag = name.substr(kWritePrefixLength, name.size() - kWritePrefixLength - kMarkerSuffixLength);
    const WriteFiles files = WriteFilesOf(folder_, tag);
    WideString recordName;
    std::uint64_t cipherBytes = 0;
    // The IV goes in first, so its new file without the record's is no write of this store's.
    if (!ReadMarker(files.marker, recordName, cipherBytes) || !AbsentOrOfSize(files.record, cipherBytes) ||
        !AbsentOrOfSize(files.iv, kIvBytes) || (PathExists(files.iv) && !PathExists(files.record))) {
      continue;  // not a marker of this store's: its files go with the other leftovers
    }
    const bool finished = (!PathExists(files.iv) || MoveFileReplacing(files.iv, prefix + IvNameOf(recordName))) &&
                          (!PathExists(files.record) || MoveFileReplacing(files.record, prefix + recordName)) &&
                          FlushFolder(folder_);
    if (!finished) {
      recovered_ = false;
      unfinished.push_back(tag);
      continue;
    }
    log.Log("Completed the interrupted replacement of " + ToUtf8(prefix + recordName));
  }
  return unfinished;
}

void CredentialStore::RemoveWriteLeftoversLocked(const std::vector<WideString>& names,
                                                 const std::vector<WideString>& unfinished) {
  const WideString prefix = folder_ + kPathSeparator;
  // Whatever else a write left.
  for (const WideString& name : names) {
    if (!StartsWith(name, kWritePrefix)) continue;
    const bool kept = std::any_of(unfinished.begin(), unfinished.end(), [&](const WideString& tag) {
      return name.compare(kWritePrefixLength, tag.size(), tag) == 0;
    });
    if (kept) continue;
    if (!RemoveIfThere(prefix + name)) recovered_ = false;
  }
}

void CredentialStore::RemoveEmptyRecordsLocked(const Logger& log) {
  const WideString prefix = folder_ + kPathSeparator;
  // A 0-byte record (a crash of an earlier version between creating and writing it) holds nothing.
  std::vector<WideString> empty;
  std::vector<WideString> ivsInUse;
  for (const WideString& name : ListRecordFiles()) {
    std::uint64_t size = 0;
    if (!QueryFileSize(prefix + name, size)) continue;
    (size == 0 ? empty : ivsInUse).push_back(size == 0 ? name : IvNameOf(name));
  }
  for (const WideString& name : empty) {
    if (!RemoveIfThere(prefix + name)) {
      recovered_ = false;
      continue;
    }
    log.Log("Removed the empty record file " + ToUtf8(prefix + name));
    if (std::find(ivsInUse.begin(), ivsInUse.end(), IvNameOf(name)) == ivsInUse.end()) {
      RemoveIfThere(prefix + IvNameOf(name));
    }
  }
}

void CredentialStore::TakeInventoryLocked() {
  untagged_.clear();
  tagged_.clear();
  std::vector<WideString> names;
  inventoried_ = ListFolder(folder_, kMaxListedNames, names);
  const WideString prefix = folder_ + kPathSeparator;
  std::map<WideString, std::vector<RecordIv>> tagIvs;
  std::vector<WideString> records;
  // Tag files and the records they name, or none when malformed.
  std::vector<std::pair<WideString, std::optional<WideString>>> tagFiles;
  for (const WideString& name : names) {
    if (name.find(u".crypt") != WideString::npos) {
      if (records.size() < kMaxRecordFiles) records.push_back(name);
      continue;
    }
    if (!IsTagFileName(name) || tagFiles.size() >= kMaxRecordFiles) continue;
    WideString recordName;
    RecordIv iv{};
    const TagLook look = ReadTagFile(prefix + name, recordName, iv);
    if (look == TagLook::Found) tagIvs[recordName].push_back(iv);
    if (look == TagLook::Found || look == TagLook::Malformed) {
      tagFiles.emplace_back(name, look == TagLook::Found ? std::optional<WideString>(recordName) : std::nullopt);
    }
  }
  // After a recovery: a tag whose record is gone (its write undone, or the record deleted before
  // the tag by a crash) names nothing; one whose record was rewritten since stays, for its key's
  // lookup to renew.
  if (inventoried_ && removeDanglingTags_) {
    removeDanglingTags_ = false;
    for (const auto& [tagName, recordName] : tagFiles) {
      if (recordName && std::find(records.begin(), records.end(), *recordName) != records.end()) continue;
      if (!RemoveIfThere(prefix + tagName)) removeDanglingTags_ = true;
    }
  }
  // A record counts as tagged only while it has the IV its tag names: any rewrite draws a new one.
  for (WideString& name : records) {
    const auto tags = tagIvs.find(name);
    RecordIv iv{};
    const bool tagged = tags != tagIvs.end() && ReadIvFile(prefix + IvNameOf(name), iv) &&
                        std::find(tags->second.begin(), tags->second.end(), iv) != tags->second.end();
    if (tagged) {
      tagged_.insert(std::move(name));
    } else {
      untagged_.push_back(std::move(name));
    }
  }
}

void CredentialStore::MarkTaggedLocked(const WideString& recordName) {
  std::erase(untagged_, recordName);
  tagged_.insert(recordName);
}

void CredentialStore::MarkUntaggedLocked(const WideString& recordName) {
  tagged_.erase(recordName);
  if (std::find(untagged_.begin(), untagged_.end(), recordName) == untagged_.end()) untagged_.push_back(recordName);
}

std::optional<WideString> CredentialStore::TagFilePathOf(RecordKey key) const {
  RecordTag tag{};
  if (!DeriveRecordTag(key, std::string_view(computerId_.data()), tag)) return std::nullopt;
  return folder_ + kPathSeparator + TagFileName(tag);
}

bool CredentialStore::TagRecordLocked(const Logger& log, const WideString& tagPath, const WideString& recordName,
                                      const RecordIv& iv) {
  std::array<char, kUuidTextLength + 1> uuid{};
  if (!CreateUuidText(uuid)) return false;
  const WideString draft = WriteFilesOf(folder_, WidenAscii(uuid.data())).recordTag;
  const std::string text = TagFileText(recordName, iv);
  // Only the rename makes the tag, whole: a crash before it leaves a write's file for recovery.
  // The folder is not flushed for it: a tag lost with the rename is only found again by a scan.
  FileError error;
  if (WriteNewFile(draft, text.data(), text.size(), error) && MoveFileReplacing(draft, tagPath, &error)) return true;
  log.Log("Failed to write tag file " + ToUtf8(tagPath) + " error code: " + ErrorCodeText(error));
  if (!RemoveIfThere(draft)) recovered_ = false;
  return false;
}

bool CredentialStore::TryRecordLocked(const WideString& name, RecordKey key, FoundRecord& record, bool* unreadable) {
  FileError error;
  const auto failed = [&] {
    if (unreadable != nullptr) *unreadable = error.kind != FileErrorKind::None && error.kind != FileErrorKind::NotFound;
    return false;
  };
  FileHandle file =
      OpenFile(folder_ + kPathSeparator + name, FileAccess::ReadWrite, FileDisposition::OpenExisting, &error);
  if (!file.IsValid()) return failed();
  FileHandle ivFile =
      OpenFile(folder_ + kPathSeparator + IvNameOf(name), FileAccess::ReadWrite, FileDisposition::OpenExisting, &error);
  if (!ivFile.IsValid()) return failed();

  unsigned char iv[kIvBytes];
  std::size_t done = 0;
  if (!ReadFromFile(ivFile, iv, sizeof iv, done, &error) || done != kIvBytes) return failed();
  std::uint64_t size = 0;
  // An empty record holds no account: it would decrypt under every key.
  if (!FileSizeOf(file, size) || size == 0 || size > kMaxRecordFileBytes) return false;
  std::vector<unsigned char> cipher(static_cast<std::size_t>(size));
  if (!ReadFromFile(file, cipher.data(), cipher.size(), done, &error) || done != cipher.size()) return failed();

  SecretBytes plain(cipher.size());
  std::size_t length = cipher.size();
  CCryptographer cryptographer;
  if (!cryptographer.Process(false, plain.data(), cipher.data(), length, key.data(), iv)) return false;
  plain.Resize(length);
  // A wrong key passes the padding check about once in 256 tries; its text is then noise.
  if (plain.empty() || !IsWellFormedRecordText(ByteView(plain.data(), plain.size()))) return false;
  record = FoundRecord{true, std::move(plain), std::move(file), name, {}};
  std::memcpy(record.iv.data(), iv, kIvBytes);
  return true;
}

CredentialStore::FoundRecord CredentialStore::FindRecordLocked(const Logger& log, FindMode mode, RecordKey key) {
  if (!recovered_) RecoverLocked(log);
  RememberedRecords::Tag remembered{};
  const bool remembers = remembered_.TagOf(key, remembered);
  // Set when a file this store keeps true (a remembered record, a tag) failed: something else
  // changed the folder, and what the inventory says may no longer hold.
  bool changedOutside = false;
  // The record that last decrypted under the key answers without a listing of the folder. Were a
  // second record to decrypt under the same key too (the store never writes one: a register finds
  // the key's record first), the remembered one keeps answering, and the changes go into it, where
  // a scan would take whichever the listing gives first; both are records of that key.
  if (const WideString* name = remembers ? remembered_.NameOf(remembered) : nullptr) {
    FoundRecord record;
    if (TryRecordLocked(*name, key, record)) return record;
    remembered_.Forget(remembered);
    changedOutside = true;
  }
  const std::optional<WideString> tagPath = TagFilePathOf(key);
  // The found record is tagged (again, when it was rewritten since its tag) and remembered.
  auto found = [&](FoundRecord record, bool tagHolds) TAVRIN_REQUIRES(lock_) {
    if (tagHolds || (tagPath && TagRecordLocked(log, *tagPath, record.name, record.iv))) {
      MarkTaggedLocked(record.name);
    }
    if (remembers) remembered_.Remember(remembered, record.name);
    return record;
  };
  if (tagPath) {
    WideString named;
    RecordIv taggedIv{};
    switch (ReadTagFile(*tagPath, named, taggedIv)) {
      case TagLook::Found: {
        FoundRecord record;
        bool unreadable = false;
        if (TryRecordLocked(named, key, record, &unreadable)) {
          const bool tagHolds = record.iv == taggedIv;
          return found(std::move(record), tagHolds);
        }
        // It names a record that is gone or not the key's (any more): it goes, and the key is
        // looked for. A record that could not be read (held by another open) keeps its tag.
        if (!unreadable) RemoveIfThere(*tagPath);
        changedOutside = true;
        break;
      }
      case TagLook::Missing:
        break;
      case TagLook::Malformed:
        RemoveIfThere(*tagPath);
        changedOutside = true;
        break;
      case TagLook::Failed:
        changedOutside = true;
        break;
    }
  }
  // Only a lookup that its tag did not answer needs to know which records no tag names.
  if (changedOutside || !inventoried_) TakeInventoryLocked();
  const std::vector<WideString> untagged = untagged_;
  for (const WideString& name : untagged) {
    FoundRecord record;
    if (TryRecordLocked(name, key, record)) return found(std::move(record), false);
  }

  FoundRecord none;
  if (mode != FindMode::CreateIfMissing) return none;
  const std::vector<WideString> records = ListRecordFiles();
  // A register makes no second record for a key: a record that appeared since the inventory is
  // tried too.
  for (const WideString& name : records) {
    if (tagged_.contains(name) || std::find(untagged.begin(), untagged.end(), name) != untagged.end()) continue;
    FoundRecord record;
    if (TryRecordLocked(name, key, record)) return found(std::move(record), false);
  }
  if (records.size() >= maxRecords_) {
    log.Log("No new record: the store holds " + std::to_string(records.size()) + " record files");
    return none;
  }
  // The index stays reserved while the lock is held; its files appear only by rename, whole.
  const std::optional<std::size_t> index = FirstFreeIndex(log);
  if (index) none.name = WidenAscii(std::to_string(*index)) + u".crypt";
  return none;
}

bool CredentialStore::WriteRecordLocked(const Logger& log, FoundRecord record, SecretBytes text, RecordKey key) {
  if (record.name.empty()) return false;
  const WideString recordPath = folder_ + kPathSeparator + record.name;

  const std::optional<WideString> tagPath = TagFilePathOf(key);
  if (text.empty()) {
    if (!record.found) return true;
    remembered_.ForgetName(record.name);
    record.file.Close();
    // The record goes first: an IV left alone by a crash is never read, and a new record replaces
    // it; a tag left alone names a record that is gone, or another key's (with another IV).
    if (!RemoveIfThere(recordPath)) return false;
    tagged_.erase(record.name);
    std::erase(untagged_, record.name);
    FlushFolder(folder_);
    RemoveFile(folder_ + kPathSeparator + IvNameOf(record.name));
    if (tagPath) RemoveIfThere(*tagPath);
    return true;
  }

  if (text.size() > kMaxRecordTextBytes) return false;
  std::vector<unsigned char> cipher(CCryptographer::CipherCapacity(text.size()));
  std::size_t length = text.size();
  CCryptographer cryptographer;
  if (!cryptographer.Process(true, text.data(), cipher.data(), length, key.data(), nullptr)) return false;
  text.Clear();
  cipher.resize(length);
  if (!ReplaceRecordFiles(log, record.name, cipher, cryptographer.InitialIv(), tagPath, record.file)) return false;
  if (tagPath) {
    MarkTaggedLocked(record.name);
  } else {
    MarkUntaggedLocked(record.name);
  }
  // A record keeps its name through a write, and a new one is found here at once.
  RememberedRecords::Tag tag{};
  if (!record.found && remembered_.TagOf(key, tag)) remembered_.Remember(tag, record.name);
  return true;
}

// The write protocol of the class comment: new files, flushed; the marker; the renames; no marker.
bool CredentialStore::ReplaceRecordFiles(const Logger& log, const WideString& recordName,
                                         const std::vector<unsigned char>& cipher, const RecordIv& iv,
                                         const std::optional<WideString>& tagPath, FileHandle& recordFile) {
  std::array<char, kUuidTextLength + 1> uuid{};
  if (!CreateUuidText(uuid)) return false;
  const WriteFiles files = WriteFilesOf(folder_, WidenAscii(uuid.data()));
  const WideString recordPath = folder_ + kPathSeparator + recordName;
  const WideString ivPath = folder_ + kPathSeparator + IvNameOf(recordName);
  // Before the first rename the old pair is whole: what the write made goes, marker first.
  auto undo = [&]() TAVRIN_REQUIRES(lock_) {
    bool removed = RemoveIfThere(files.marker);
    for (const WideString* path : {&files.markerDraft, &files.record, &files.iv, &files.recordTag})
      removed = RemoveIfThere(*path) && removed;
    if (!removed) recovered_ = false;
    return false;
  };

  FileError error;
  if (!WriteNewFile(files.record, cipher.data(), cipher.size(), error)) {
    log.Log("Failed to write encrypted file " + ToUtf8(recordPath) + " error code: " + ErrorCodeText(error));
    return undo();
  }
  FileHandle newIv = OpenFile(files.iv, FileAccess::ReadWrite, FileDisposition::CreateNew, &error);
  if (!newIv.IsValid()) {
    log.Log("Failed to create/open IV file: " + ToUtf8(ivPath) + " error code: " + ErrorCodeText(error));
    return undo();
  }
  if (!WriteAll(newIv, iv.data(), iv.size(), error)) {
    log.Log("Failed to write IV file: " + ToUtf8(ivPath) + " error code: " + ErrorCodeText(error));
    newIv.Close();
    return undo();
  }
  newIv.Close();

  // The key's tag, naming the record with its new IV, is in place before the marker: a record this
  // store writes never appears untagged. Were the write undone, the tag names an IV the record does
  // not have (or a record that is not there), which no lookup takes for more than a hint.
  if (tagPath) {
    const std::string tagText = TagFileText(recordName, iv);
    if (!WriteNewFile(files.recordTag, tagText.data(), tagText.size(), error) ||
        !MoveFileReplacing(files.recordTag, *tagPath, &error)) {
      log.Log("Failed to write tag file " + ToUtf8(*tagPath) + " error code: " + ErrorCodeText(error));
      return undo();
    }
  }

  auto replaceFailed = [&](const WideString& path) {
    log.Log("Failed to replace file " + ToUtf8(path) + " error code: " + ErrorCodeText(error));
  };
  const std::string marker = MarkerText(recordName, cipher.size());
  if (!WriteNewFile(files.markerDraft, marker.data(), marker.size(), error) ||
      !MoveFileReplacing(files.markerDraft, files.marker, &error) || !FlushFolder(folder_, &error)) {
    replaceFailed(recordPath);
    return undo();
  }

  // Windows cannot replace a file that is held open.
  recordFile.Close();
  if (!MoveFileReplacing(files.iv, ivPath, &error)) {
    replaceFailed(ivPath);
    return undo();
  }
  if (!MoveFileReplacing(files.record, recordPath, &error)) {
    // The old IV is gone: the marker stays, and recovery before the next operation finishes this.
    replaceFailed(recordPath);
    recovered_ = false;
    return false;
  }
  if (!FlushFolder(folder_) || !RemoveFile(files.marker)) recovered_ = false;
  return true;
}

bool CredentialStore::FindRecord(const Logger& log, RecordKey key, SecretBytes& text) {
  text.Clear();
  try {
    MutexLock guard(lock_);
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
    MutexLock guard(lock_);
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
      if (names.size() >= maxAccountsPerRecord_) return false;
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
    MutexLock guard(lock_);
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
    MutexLock guard(lock_);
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
    MutexLock guard(lock_);
    FoundRecord record = FindRecordLocked(log, FindMode::MustExist, key);
    if (!record.found) return true;
    return WriteRecordLocked(log, std::move(record), SecretBytes(), key);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace tavrin
