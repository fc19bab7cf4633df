#pragma once
#include <cstddef>
#include <memory>

#include "base/secret_bytes.h"

namespace tavrin {

// The largest key-password file read; the protected form of the 36-byte password is far smaller.
inline constexpr std::size_t kMaxKeyPasswordFileBytes = 64 * 1024;

// The private key's password in plain form: a zero-terminated text in a buffer that is wiped when
// the last holder lets go. Null when no password could be obtained.
using KeyPasswordHolder = std::shared_ptr<char>;

// Makes a new key password (the text of a fresh UUID, 36 characters), stores it protected for the
// account the module runs as (SYSTEM in LogonUI) in the key-password file, replacing an old one, and returns the plain
// text. Empty on any failure; a file that cannot be created is logged as "Failed to create private key password file:
// ", the path, " error: " and the platform's error number.
SecretBytes CreateKeyPassword();

// Reads and unprotects the key-password file. Null on any failure; a file that does not unprotect
// (for instance one from another machine) is logged as "Failed to decrypt private key content!".
// A file an earlier version protected for the whole machine is read, then replaced by the account
// form (logged either way; a failed replacement leaves the old file).
KeyPasswordHolder ReadKeyPassword();

// An OpenSSL pem_password_cb for loading the private key: userData is the holder's text. Copies it
// into buffer, cut to size - 1 bytes, always ends the buffer with a zero, and returns the length
// copied.
int KeyPasswordCallback(char* buffer, int size, int rwflag, void* userData);

}  // namespace tavrin
