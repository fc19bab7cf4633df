#include "logon_failures.h"

#include <array>
#include <cctype>
#include <cstdint>

namespace tavrin::logonui {

namespace {

struct NamedFailure {
  std::string_view option;
  NTSTATUS status;
  NTSTATUS substatus;
  std::string_view words;
};

constexpr std::array<NamedFailure, 4> kNamedFailures{{
    {"wrong-password", kStatusLogonFailure, kStatusWrongPassword, "the Windows password is wrong"},
    {"account-locked", kStatusAccountLockedOut, kStatusSuccess, "the account is locked out"},
    {"account-disabled", kStatusAccountRestriction, kStatusAccountDisabled, "the account is disabled"},
    {"password-expired", kStatusAccountRestriction, kStatusPasswordExpired, "the account's password has expired"},
}};

struct StatusName {
  NTSTATUS status;
  std::string_view name;
};

constexpr std::array<StatusName, 7> kStatusNames{{
    {kStatusSuccess, "STATUS_SUCCESS"},
    {kStatusLogonFailure, "STATUS_LOGON_FAILURE"},
    {kStatusWrongPassword, "STATUS_WRONG_PASSWORD"},
    {kStatusAccountRestriction, "STATUS_ACCOUNT_RESTRICTION"},
    {kStatusPasswordExpired, "STATUS_PASSWORD_EXPIRED"},
    {kStatusAccountDisabled, "STATUS_ACCOUNT_DISABLED"},
    {kStatusAccountLockedOut, "STATUS_ACCOUNT_LOCKED_OUT"},
}};

// One to eight hexadecimal digits after an optional 0x.
bool ParseHex(std::string_view text, NTSTATUS& out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : std::tolower(c) - 'a' + 10;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  out = static_cast<NTSTATUS>(value);
  return true;
}

}  // namespace

bool ParseLogonFailure(const std::string& text, LogonVerdict& out, std::string& error) {
  for (const NamedFailure& named : kNamedFailures) {
    if (text == named.option) {
      out = {named.status, named.substatus, false};
      return true;
    }
  }
  const std::size_t slash = text.find('/');
  const std::string_view whole(text);
  NTSTATUS status = kStatusSuccess;
  NTSTATUS substatus = kStatusSuccess;
  const bool parsed = ParseHex(whole.substr(0, slash), status) &&
                      (slash == std::string::npos || ParseHex(whole.substr(slash + 1), substatus));
  if (!parsed || NtSuccess(status)) {
    error =
        "--logon-fails wants wrong-password, account-locked, account-disabled, password-expired or a failure "
        "STATUS[/SUBSTATUS] in hexadecimal (as C000006D/C000006A): " +
        text;
    return false;
  }
  out = {status, substatus, false};
  return true;
}

std::string LogonFailureWords(const LogonVerdict& verdict) {
  for (const NamedFailure& named : kNamedFailures) {
    if (named.status == verdict.status && named.substatus == verdict.substatus) return std::string(named.words);
  }
  return "Windows refused the logon";
}

std::string_view LogonStatusName(NTSTATUS status) {
  for (const StatusName& entry : kStatusNames) {
    if (entry.status == status) return entry.name;
  }
  return {};
}

}  // namespace tavrin::logonui
