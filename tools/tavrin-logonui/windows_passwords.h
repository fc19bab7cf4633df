#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/winapi/windows_types.h"
#include "serialization_reader.h"

namespace tavrin::logonui {

// What LsaLogonUser answers for a wrong password: STATUS_LOGON_FAILURE, with the substatus
// STATUS_WRONG_PASSWORD (success is kStatusSuccess).
inline constexpr NTSTATUS kStatusLogonFailure = static_cast<NTSTATUS>(0xC000006DU);
inline constexpr NTSTATUS kStatusWrongPassword = static_cast<NTSTATUS>(0xC000006AU);

// The answer the host gives a serialized logon, as Windows would give it.
struct LogonVerdict {
  NTSTATUS status = kStatusSuccess;
  NTSTATUS substatus = kStatusSuccess;
  bool checked = false;  // the account's Windows password was known and compared
};

// The Windows passwords of some accounts, as the host was told them: lines ACCOUNT=PASSWORD, where
// ACCOUNT is NAME or DOMAIN\NAME (compared without regard to ASCII case, as Windows compares account
// names) and PASSWORD runs to the line's end. A password is kept only as the digest the serialization
// reader gives, so the host compares digests and holds no password.
class WindowsPasswords {
 public:
  // The most the host reads: far more than any test's accounts need.
  static constexpr std::size_t kMaxInputBytes = 64 * 1024;

  // Parses text (UTF-8, an optional byte-order mark, LF or CRLF lines; blank lines skipped). False
  // with error naming the line, never its contents, when a line is not ACCOUNT=PASSWORD or an
  // account is given twice.
  bool Parse(const char* text, std::size_t size, std::string& error);

  // Success for an account whose password is not known (the stand-in has no other way to decide),
  // or whose password matches; a wrong password fails as LsaLogonUser fails it.
  LogonVerdict Check(const LogonContents& logon) const;

  bool empty() const { return digests_.empty(); }

 private:
  std::vector<std::pair<WideString, std::string>> digests_;  // lowered account, password digest
};

// Reads the passwords from stream (a file or the standard input), at most kMaxInputBytes, into a
// buffer that is wiped afterwards. False with error when reading fails or the input is too long.
bool ReadWindowsPasswords(std::FILE* stream, WindowsPasswords& out, std::string& error);

}  // namespace tavrin::logonui
