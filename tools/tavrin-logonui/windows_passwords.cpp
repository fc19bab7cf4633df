#include "windows_passwords.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/secret_bytes.h"
#include "password_digest.h"
#include "platform/secure_wipe.h"

namespace tavrin::logonui {

namespace {

WideString Lowered(WideString text) {
  for (char16_t& unit : text) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return text;
}

// The digest of a UTF-8 password; false when it is not UTF-8. Every copy is wiped.
bool DigestOf(const char* password, std::size_t size, std::string& digest) {
  std::string utf8(password, size);
  WideString wide;
  const bool converted = FromUtf8(utf8, wide);
  if (converted) digest = PasswordDigest(wide.data(), wide.size());
  SecureWipe(utf8.data(), utf8.size());
  SecureWipe(wide.data(), wide.size() * sizeof(char16_t));
  return converted;
}

}  // namespace

bool WindowsPasswords::Parse(const char* text, std::size_t size, std::string& error) {
  digests_.clear();
  std::size_t at = 0;
  if (size >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    at = 3;
  }
  for (std::size_t lineNumber = 1; at < size; ++lineNumber) {
    const char* begin = text + at;
    const char* newline = std::find(begin, text + size, '\n');
    at = static_cast<std::size_t>(newline - text) + 1;
    const char* end = newline;
    if (end != begin && end[-1] == '\r') --end;
    if (end == begin) continue;
    const std::string where = "Windows passwords, line " + std::to_string(lineNumber) + ": ";
    const char* equals = std::find(begin, end, '=');
    WideString account;
    if (equals == end || equals == begin || !FromUtf8(std::string(begin, equals), account)) {
      error = where + "expected ACCOUNT=PASSWORD (ACCOUNT being NAME or DOMAIN\\NAME)";
      return false;
    }
    account = Lowered(std::move(account));
    const auto same = [&account](const auto& entry) { return entry.first == account; };
    if (std::any_of(digests_.begin(), digests_.end(), same)) {
      error = where + "the account " + ToUtf8(account) + " is given twice";
      return false;
    }
    std::string digest;
    if (!DigestOf(equals + 1, static_cast<std::size_t>(end - equals - 1), digest) || digest.empty()) {
      error = where + "the password is not UTF-8";
      return false;
    }
    digests_.emplace_back(std::move(account), std::move(digest));
  }
  return true;
}

LogonVerdict WindowsPasswords::Check(const LogonContents& logon) const {
  const WideString user = Lowered(logon.user.value_or(WideString()));
  const WideString qualified = logon.domain && !logon.domain->empty() ? Lowered(*logon.domain) + u"\\" + user : user;
  // The qualified name first: a DOMAIN\NAME line is more particular than a NAME line.
  for (const WideString& name : {qualified, user}) {
    const auto entry = std::find_if(digests_.begin(), digests_.end(),
                                    [&name](const auto& candidate) { return candidate.first == name; });
    if (entry == digests_.end()) continue;
    const bool matches = logon.passwordSha256 && logon.passwordSha256->size() == entry->second.size() &&
                         CRYPTO_memcmp(logon.passwordSha256->data(), entry->second.data(), entry->second.size()) == 0;
    if (matches) return {kStatusSuccess, kStatusSuccess, true};
    return {kStatusLogonFailure, kStatusWrongPassword, true};
  }
  return {};
}

bool ReadWindowsPasswords(std::FILE* stream, WindowsPasswords& out, std::string& error) {
  // Unbuffered, so no copy of the passwords is left in the stream's own buffer.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  SecretBytes input(WindowsPasswords::kMaxInputBytes + 1);
  std::size_t size = 0;
  while (size < input.size()) {
    const std::size_t read = std::fread(input.data() + size, 1, input.size() - size, stream);
    if (read == 0) break;
    size += read;
  }
  if (std::ferror(stream)) {
    error = "cannot read the Windows passwords";
    return false;
  }
  if (size > WindowsPasswords::kMaxInputBytes) {
    error = "the Windows passwords are longer than " + std::to_string(WindowsPasswords::kMaxInputBytes / 1024) + " KiB";
    return false;
  }
  return out.Parse(reinterpret_cast<const char*>(input.data()), size, error);
}

}  // namespace tavrin::logonui
