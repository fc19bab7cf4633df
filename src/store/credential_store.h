#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/secret_bytes.h"
#include "logging/logger.h"
#include "platform/files.h"
#include "platform/wide_text.h"
#include "store/record_key.h"
#include "store/record_tag.h"
#include "store/record_text.h"
#include "store/remembered_records.h"
#include "store/store_condition.h"

namespace tavrin {

// Bounds on what the store reads and writes. A record holds at most 100 pairs of names and
// passwords of at most 4096 bytes each (the wire limit), well under a megabyte.
inline constexpr std::size_t kMaxRecordFileBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxRecordTextBytes = kMaxRecordFileBytes - 16;
inline constexpr std::size_t kMaxRecordFiles = 10000;
// The records a store takes: far above the phones of one PC, and a bound on what a paired peer can
// make it store. A register that needs a new record beyond it fails; existing records keep working.
inline constexpr std::size_t kMaxRecords = 256;

// The Windows account names and passwords that paired phones registered, one record per phone key,
// and the computer identifier. Everything lives in one folder:
//   id          six bytes, the computer identifier, no terminator or line end
//   N.crypt     a record: its text (record_text.h) under AES-256-CBC/PKCS#7 with the phone's key
//   N_IV        the 16-byte IV of N.crypt
//   tag-<hex>   the key's tag (record_tag.h): which record file is the key's, and its IV then
// A key's record is whichever record file decrypts under it to a well-formed, non-empty text; its
// tag file only says where to look, and is trusted for nothing the decryption does not confirm.
// Record operations from the server threads are serialised by one lock, and each logs on the
// channel of the connection that asked for it. Names and passwords are UTF-16LE bytes.
//
// A write never changes a record or IV file in place, so a crash at any instant leaves a record
// wholly old or wholly new: the new ciphertext and IV go to files named "write-<uuid>.record" and
// "write-<uuid>.iv" (no ".crypt" in them, so no search takes them for records), flushed; then the
// marker "write-<uuid>.marker", naming the record and its size, appears whole by rename; then the
// IV and the record are renamed into place and the marker is removed. The key's tag file, naming
// the record and its new IV, is written aside too and renamed into place before the marker, so a
// record this store writes never appears without its tag. Before the first record operation of a
// process (and after a write that failed half-way) recovery finishes every write whose marker is
// there, removes every other "write-" file and removes 0-byte record files (with their IV, unless
// another record uses it); the first listing of the records after it removes the tag files whose
// record is gone.
//
// A lookup first tries the record file that last decrypted under the key in this process (the
// store remembers it by a keyed digest of the key, never the key), then the record its tag file
// names, each with every check a scan makes; then the records no valid tag names (written by an
// earlier version, or rewritten since their tag), which the store learns once per process from a
// listing and the tag files, and a record found so gets its tag. So with every record tagged, a key
// without a record costs one failed open. A tag or remembered file that fails shows that something
// outside this store changed the folder: the store lists it again and tries every untagged record.
class CredentialStore {
 public:
  // "Tavrin Credentials", resolved against the current directory of the process.
  static WideString DefaultFolder();

  // Creates the folder (owner-only) if needed and reads or makes the id file (LoadComputerId).
  // maxRecords bounds the record files (kMaxRecords; tests give less), maxAccountsPerRecord the
  // pairs of one record (at most kMaxAccountsPerRecord, all a record is read for).
  explicit CredentialStore(WideString folder = DefaultFolder(), std::size_t maxRecords = kMaxRecords,
                           std::size_t maxAccountsPerRecord = kMaxAccountsPerRecord);
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  // The six characters of the identifier, or empty when none could be read or made. Fixed after
  // construction, so any thread may read it.
  std::string ComputerId() const;

  // Whether the store can serve an account command now: an identifier was read or made at
  // construction, and the folder passes InspectStoreFolder. Each change of the answer is logged
  // once, on log (a broken store at construction on the main log). Asked before each command
  // (Quick) and again after a failed one (WithListing), so a folder that breaks after the start
  // answers "no store"; nothing in it is touched for that.
  StoreCondition CheckCondition(const Logger& log, StoreCheck check = StoreCheck::WithListing);

  // Record operations. Each is one step under the store's lock; each fails (false) without changing
  // anything when a name or password is not storable (empty, an odd byte count, or containing
  // U+000A). A failed write leaves the previous record and IV in place.

  // True with the record's text when the key has a record. Creates nothing; the record's files are
  // closed again before it returns.
  bool FindRecord(const Logger& log, RecordKey key, SecretBytes& text);
  // Appends the pair; a key without a record gets a new one at the first free index. False when the
  // name is already in the key's record, the record holds maxAccountsPerRecord pairs, or a new
  // record is needed and the folder holds maxRecords record files.
  bool AddAccount(const Logger& log, RecordKey key, ByteView name, ByteView password);
  // Replaces the name and/or password of the pair named name; an empty newName or newPassword keeps
  // the stored one. False when the key has no record, the name is not in it, or newName is another
  // pair's name already (byte for byte, as names are matched).
  bool ChangeAccount(const Logger& log, RecordKey key, ByteView name, ByteView newName, ByteView newPassword);
  // Drops the pair; removing the last one deletes the record and IV files.
  bool RemoveAccount(const Logger& log, RecordKey key, ByteView name);
  // Deletes the key's record and IV files. True also when the key has no record.
  bool DeleteRecord(const Logger& log, RecordKey key);

 private:
  // The tests' window on the path operations (tests/support/store_paths.h).
  friend struct CredentialStorePaths;

  // Path operations.
  WideString RecordFilePath(std::size_t index) const;
  // The IV file of an open record file: its final name without the extension, then "_IV".
  // Empty when the final name is not available.
  WideString IvFilePath(FileHandle& recordFile) const;
  // The folder's names that contain ".crypt", in the order the file system returns them.
  std::vector<WideString> ListRecordFiles() const;
  // The lowest index whose record file does not exist; none when no index up to kMaxRecordFiles is
  // free or the folder cannot be probed.
  std::optional<std::size_t> FirstFreeIndex(const Logger& log) const;

  enum class FindMode { CreateIfMissing, MustExist };
  // A key's record, or the name a new one takes (its index reserved while the lock is held).
  struct FoundRecord {
    bool found = false;
    SecretBytes text;
    FileHandle file;  // the found record, held until its replacement
    WideString name;  // its file name; empty when no record can be made
    RecordIv iv{};    // the IV it decrypted with
  };
  // Where the tag file of a key's record would be; none when the tag cannot be derived.
  std::optional<WideString> TagFilePathOf(RecordKey key) const;

  void LoadComputerId();
  // Finishes or undoes what a crash left, once per process and again after a write failed half-way.
  // Its phases, in order, each clearing recovered_ when it leaves something for the next recovery:
  void RecoverLocked(const Logger& log) TAVRIN_REQUIRES(lock_);
  // Finishes the renames of every write whose marker is whole; the tags of those it could not finish.
  std::vector<WideString> FinishMarkedWritesLocked(const Logger& log, const std::vector<WideString>& names)
      TAVRIN_REQUIRES(lock_);
  // Removes the other files of writes, except those of the writes still unfinished.
  void RemoveWriteLeftoversLocked(const std::vector<WideString>& names, const std::vector<WideString>& unfinished)
      TAVRIN_REQUIRES(lock_);
  // Removes the empty record files, and their IVs when no other record uses them.
  void RemoveEmptyRecordsLocked(const Logger& log) TAVRIN_REQUIRES(lock_);
  // Learns from a listing and the tag files which records no tag names with their present IV; the
  // first after a recovery also removes the tag files whose record file is gone.
  void TakeInventoryLocked() TAVRIN_REQUIRES(lock_);
  // A record that decrypted under the key: its tag file is made to name it with this IV, by the
  // same draft-and-rename as a record's files. False when the tag could not be written.
  bool TagRecordLocked(const Logger& log, const WideString& tagPath, const WideString& recordName, const RecordIv& iv)
      TAVRIN_REQUIRES(lock_);
  void MarkTaggedLocked(const WideString& recordName) TAVRIN_REQUIRES(lock_);
  void MarkUntaggedLocked(const WideString& recordName) TAVRIN_REQUIRES(lock_);
  FoundRecord FindRecordLocked(const Logger& log, FindMode mode, RecordKey key) TAVRIN_REQUIRES(lock_);
  // True, with record filled in, when the record file of that name decrypts under the key to a
  // well-formed, non-empty text. Otherwise unreadable, when given, tells whether its files are there
  // but could not be opened or read.
  bool TryRecordLocked(const WideString& name, RecordKey key, FoundRecord& record, bool* unreadable = nullptr)
      TAVRIN_REQUIRES(lock_);
  bool WriteRecordLocked(const Logger& log, FoundRecord record, SecretBytes text, RecordKey key) TAVRIN_REQUIRES(lock_);
  bool ReplaceRecordFiles(const Logger& log, const WideString& recordName, const std::vector<unsigned char>& cipher,
                          const RecordIv& iv, const std::optional<WideString>& tagPath, FileHandle& recordFile)
      TAVRIN_REQUIRES(lock_);

  const WideString folder_;
  const std::size_t maxRecords_;
  const std::size_t maxAccountsPerRecord_;
  std::array<char, 7> computerId_{};
  Mutex lock_;
  StoreCondition lastCondition_ TAVRIN_GUARDED_BY(lock_);
  bool recovered_ TAVRIN_GUARDED_BY(lock_) = false;
  RememberedRecords remembered_ TAVRIN_GUARDED_BY(lock_);
  // What the last inventory found, kept true by this store's own writes: the records no valid tag
  // names, in listing order (the only ones a key without a tag file is tried on), and the others.
  bool inventoried_ TAVRIN_GUARDED_BY(lock_) = false;
  bool removeDanglingTags_ TAVRIN_GUARDED_BY(lock_) = false;
  std::vector<WideString> untagged_ TAVRIN_GUARDED_BY(lock_);
  std::set<WideString> tagged_ TAVRIN_GUARDED_BY(lock_);
};

}  // namespace tavrin
