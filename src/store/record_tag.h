#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/wide_text.h"
#include "store/record_key.h"

namespace tavrin {

// The persisted name of a key's record: a tag file "tag-<hex>" in the store's folder names the
// record file that decrypts under the key, so a lookup opens one file to learn where the key's
// record is, or that it has none, instead of decrypting every record.
//
// The tag is HMAC-SHA-256 keyed with the phone's key over a fixed label and the computer
// identifier, cut to 16 bytes. It is one-way, so the folder's reader learns nothing of the key; the
// key has 256 random bits, so testing guesses against a tag is as hopeless as testing them against
// a record (and costs about the same: one HMAC against one AES key set-up and a block or two). The
// identifier makes the same phone's tags differ from PC to PC.
inline constexpr std::size_t kRecordTagBytes = 16;
using RecordTag = std::array<unsigned char, kRecordTagBytes>;
using RecordIv = std::array<unsigned char, 16>;

// False when the digest failed: the store then looks the key up by trying records.
bool DeriveRecordTag(RecordKey key, std::string_view computerId, RecordTag& tag) noexcept;

// "tag-" and the tag's lowercase hex. No ".crypt" in it, and not a write's file: no search takes it
// for a record and recovery leaves it (as earlier versions do too).
WideString TagFileName(const RecordTag& tag);
bool IsTagFileName(const WideString& name);

// A tag file holds the record's file name and the IV the record had when the tag was written, each
// on a line: a record rewritten since (every write draws a new IV, also an earlier version's) no
// longer matches, so a tag left stale by any writer is never taken as proof of whose record it is.
inline constexpr std::size_t kMaxTagFileBytes = 512;
std::string TagFileText(const WideString& recordName, const RecordIv& iv);
// False for anything a tag file of this store would not hold, among them a name that is no record
// of the folder (a separator in it, or a write's file).
bool ParseTagFileText(std::string_view text, WideString& recordName, RecordIv& iv);

}  // namespace tavrin
