#include "serialization_reader.h"

#include <cstring>
#include <vector>

#include "base/secret_bytes.h"
#include "display_text.h"
#include "packing_standin.h"
#include "password_digest.h"
#include "platform/utf16le.h"
#include "platform/winapi/kerberos_logon.h"
#include "platform/winapi/logon_api.h"
#include "platform/winapi/windows_text.h"
#include "protection_standin.h"
#include "standin_services.h"

namespace tavrin::logonui {

namespace {

// The counted text of a packed logon: Buffer holds an offset from the buffer's start.
bool ReadCountedText(const BYTE* buffer, std::size_t size, std::size_t headerSize, const UNICODE_STRING& counted,
                     WideString& out) {
  const auto offset = reinterpret_cast<std::uintptr_t>(counted.Buffer);
  const std::size_t length = counted.Length;
  if (length % 2 != 0 || offset < headerSize || offset > size || length > size - offset) return false;
  out.assign(length / 2, u'\0');
  DecodeUtf16Le(buffer + offset, out.size(), out.data());
  return true;
}

bool ReadInteractiveLogon(const BYTE* buffer, std::size_t size, LogonContents& out) {
  KERB_INTERACTIVE_UNLOCK_LOGON header;
  if (size < sizeof header) return false;
  // The message type is read as a number first: any other value would be no valid enumerator.
  std::uint32_t type = 0;
  std::memcpy(&type, buffer, sizeof type);
  if (type != KerbInteractiveLogon && type != KerbWorkstationUnlockLogon) return false;
  std::memcpy(&header, buffer, sizeof header);
  WideString domain, user, password;
  const bool read = ReadCountedText(buffer, size, sizeof header, header.Logon.LogonDomainName, domain) &&
                    ReadCountedText(buffer, size, sizeof header, header.Logon.UserName, user) &&
                    ReadCountedText(buffer, size, sizeof header, header.Logon.Password, password);
  if (read) {
    out.messageType = type;
    out.domain = std::move(domain);
    out.user = std::move(user);
    ReadPassword(password.data(), password.size(), out);
  }
  SecureWipe(password.data(), password.size() * sizeof(char16_t));
  return read;
}

bool ReadPackedCredentials(const BYTE* buffer, std::size_t size, LogonContents& out) {
  WideString qualified, password;
  // The host's stand-in packed it where the system cannot pack (Wine); else the system did.
  if (!ReadHostStandInPack(buffer, size, qualified, password) &&
      !ReadPackedCredentialBuffer(buffer, size, qualified, password)) {
    return false;
  }
  const std::size_t backslash = qualified.find(u'\\');
  if (backslash == WideString::npos) {
    out.user = qualified;
  } else {
    out.domain = qualified.substr(0, backslash);
    out.user = qualified.substr(backslash + 1);
  }
  ReadPassword(password.data(), password.size(), out);
  SecureWipe(password.data(), password.size() * sizeof(char16_t));
  return true;
}

}  // namespace

const char* PasswordProtectionName(PasswordProtection protection) {
  switch (protection) {
    case PasswordProtection::System:
      return "system";
    case PasswordProtection::HostStandIn:
      return "host-stand-in";
    case PasswordProtection::None:
      break;
  }
  return "none";
}

void ReadPassword(const char16_t* text, std::size_t length, LogonContents& out) {
  // The APIs take writable, terminated texts.
  SecretWideText stored(length + 1);
  std::memcpy(stored.data(), text, length * sizeof(char16_t));
  stored.data()[length] = u'\0';
  PWSTR protectedText = AsWindowsText(stored.data());

  // The stand-in's form is told apart first: a system without the calls has no answer for it.
  using Unprotect = BOOL(WINAPI*)(BOOL, LPWSTR, DWORD, LPWSTR, DWORD*);
  Unprotect unprotect = nullptr;
  PasswordProtection protection = PasswordProtection::None;
  CRED_PROTECTION_TYPE systemProtection = CredUnprotected;
  if (length != 0 && IsHostStandInProtected(stored.data(), length)) {
    unprotect = &HostStandInCredUnprotectW;
    protection = PasswordProtection::HostStandIn;
  } else if (length != 0 && CredIsProtectedW(protectedText, &systemProtection) && systemProtection != CredUnprotected) {
    unprotect = &CredUnprotectW;
    protection = PasswordProtection::System;
  }

  SecretWideText plain;
  if (unprotect != nullptr) {
    DWORD needed = 0;
    if (unprotect(FALSE, protectedText, static_cast<DWORD>(length), nullptr, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
      return;
    }
    SecretWideText unprotected(needed);
    if (!unprotect(FALSE, protectedText, static_cast<DWORD>(length), AsWindowsText(unprotected.data()), &needed)) {
      return;
    }
    std::size_t plainLength = 0;
    while (plainLength < unprotected.size() && unprotected[plainLength] != u'\0') ++plainLength;
    plain = SecretWideText(unprotected.data(), plainLength);
  } else {
    plain = SecretWideText(stored.data(), length);
  }
  out.passwordSha256 = PasswordDigest(plain.data(), plain.size());
  out.passwordLength = PasswordCharacters(plain.data(), plain.size());
  out.passwordProtection = protection;
}

LogonContents ReadLogonSerialization(const BYTE* buffer, std::size_t size) {
  LogonContents contents;
  if (buffer == nullptr) return contents;
  if (ReadInteractiveLogon(buffer, size, contents)) return contents;
  contents = LogonContents{};
  ReadPackedCredentials(buffer, size, contents);
  return contents;
}

std::string QualifiedUser(const LogonContents& logon) {
  const std::string user = logon.user ? DisplayUtf8(*logon.user) : std::string();
  if (!logon.domain || logon.domain->empty()) return user;
  return DisplayUtf8(*logon.domain) + "\\" + user;
}

}  // namespace tavrin::logonui
