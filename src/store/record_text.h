#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "base/secret_bytes.h"

namespace tavrin {

// A record's text is UTF-16LE without byte-order mark or terminator: pairs of account name, U+000A,
// password, U+000A, in the order they were added. Reading splits at every U+000A, skips empty
// pieces and takes the pieces two by two as name and password; a last piece without its password
// is no pair. Names and passwords are the bytes a phone sent, and a name matches a requested name
// when both have the same bytes.

using ByteView = std::span<const unsigned char>;

inline constexpr std::size_t kMaxAccountsPerRecord = 100;

// True for a text as the store writes it: empty, or an even byte length ending in U+000A with an
// even number of U+000A units. A decryption under a wrong key that passed the padding check
// practically never is.
bool IsWellFormedRecordText(ByteView text) noexcept;

// True for a name or password that survives a round trip through a record: not empty, whole
// UTF-16 units (an even byte length), and no U+000A unit.
bool IsStorableRecordItem(ByteView item) noexcept;

// Appends one pair: name, U+000A, password, U+000A.
void AppendPair(SecretBytes& text, ByteView name, ByteView password);

// The names of the record's pairs, at most kMaxAccountsPerRecord. Takes over the text and wipes it.
std::vector<SecretBytes> ListAccounts(SecretBytes text);

// A copy of the password stored after the first name that matches, followed by one zero UTF-16
// unit (so the copy is a terminated wide text and its size includes those 2 bytes). False when no
// name matches. Takes over the text and wipes it.
bool LookUpPassword(SecretBytes text, ByteView name, SecretBytes& password);

enum class RewriteMode { Change, Remove };

// The text with the first pair whose name matches rewritten: Remove drops the pair; Change puts in
// newName unless it is empty and newPassword unless it is empty, keeping the old one otherwise. The
// pairs before it are written anew as name, U+000A, password, U+000A; the text after it is kept
// as it is. False (newText empty) when no name matches, or for Change when newName differs from
// name and another pair already has it (a name is in a record once). Takes over the text and wipes
// it.
bool RewriteRecord(RewriteMode mode, SecretBytes text, ByteView name, ByteView newName, ByteView newPassword,
                   SecretBytes& newText);

}  // namespace tavrin
