#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/wide_text.h"
#include "platform/winapi/windows_types.h"

namespace tavrin::logonui {

// Who protected a serialized password: nobody, the system's CredProtectW, or the host's stand-in
// for it (protection_standin.h, where the system has none).
enum class PasswordProtection { None, System, HostStandIn };

// "none", "system", "host-stand-in".
const char* PasswordProtectionName(PasswordProtection protection);

// What a logon serialization says, as the host reports it. The password itself never leaves the
// reader: only the SHA-256 of its UTF-16LE bytes after CredUnprotectW, and its length.
struct LogonContents {
  std::optional<std::uint32_t> messageType;  // KERB_LOGON_SUBMIT_TYPE of a packed interactive logon
  std::optional<WideString> domain;
  std::optional<WideString> user;
  std::optional<std::string> passwordSha256;             // lowercase hex
  std::optional<std::size_t> passwordLength;             // in characters
  std::optional<PasswordProtection> passwordProtection;  // set with the digest
};

// Reads a serialization buffer: a KERB_INTERACTIVE_UNLOCK_LOGON in this process's layout with
// offsets for addresses (message type 2 or 7, every text inside the buffer), else a
// CredPackAuthenticationBufferW buffer, whose qualified user name is split at its first backslash.
// Fields that cannot be read stay empty.
LogonContents ReadLogonSerialization(const BYTE* buffer, std::size_t size);

// A serialized password as the host may show it: the SHA-256 (lowercase hex) of its UTF-16LE bytes
// and its length in characters, after CredUnprotectW when CredIsProtectedW says it is protected (the
// host's stand-in's CredUnprotectW for a text in its form). All three stay empty when unprotecting
// fails.
void ReadPassword(const char16_t* text, std::size_t length, LogonContents& out);

// The user a logon is for: DOMAIN\user, or user alone without a domain.
std::string QualifiedUser(const LogonContents& logon);

}  // namespace tavrin::logonui
