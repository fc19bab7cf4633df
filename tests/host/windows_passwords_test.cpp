// The Windows passwords the LogonUI stand-in checks a logon against: how they are read, and the
// answer LsaLogonUser would give.
#include "windows_passwords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "password_digest.h"

namespace tavrin::logonui {
namespace {

LogonContents Logon(const char16_t* domain, const char16_t* user, const std::u16string& password) {
  LogonContents logon;
  logon.domain = domain;
  logon.user = user;
  logon.passwordSha256 = PasswordDigest(password.data(), password.size());
  return logon;
}

constexpr LogonVerdict kAccepted{kStatusSuccess, kStatusSuccess, true};
constexpr LogonVerdict kWrongPassword{kStatusLogonFailure, kStatusWrongPassword, true};
constexpr LogonVerdict kNotChecked{kStatusSuccess, kStatusSuccess, false};

TEST(WindowsPasswords, AnswersAsLsaLogonUserWould) {
  struct Case {
    const char* text;
    const char16_t* domain;
    const char16_t* user;
    std::u16string password;
    LogonVerdict verdict;
  };
  const Case cases[] = {
      {"CORP\\bob=secret\n", u"CORP", u"bob", u"secret", kAccepted},
      {"CORP\\bob=secret\n", u"CORP", u"bob", u"Secret", kWrongPassword},
      {"CORP\\bob=secret\n", u"CORP", u"bob", u"", kWrongPassword},
      {"corp\\BOB=secret\r\n", u"CORP", u"bob", u"secret", kAccepted},  // names without regard to ASCII case
      {"bob=secret", u"CORP", u"bob", u"secret", kAccepted},            // a bare name; no final newline
      {"CORP\\bob=a=b\n", u"CORP", u"bob", u"a=b", kAccepted},          // the password runs to the line's end
      {"CORP\\bob=\n", u"CORP", u"bob", u"", kAccepted},                // an empty password
      {"CORP\\bob= pä55 wörd \n", u"CORP", u"bob", u" pä55 wörd ", kAccepted},
      {"\xEF\xBB\xBF\nCORP\\bob=secret\n\n", u"CORP", u"bob", u"secret", kAccepted},  // mark, blank lines
      // The qualified line is more particular than the bare name.
      {"bob=secret\nCORP\\bob=other\n", u"CORP", u"bob", u"secret", kWrongPassword},
      {"bob=secret\nCORP\\bob=other\n", u"HOME", u"bob", u"secret", kAccepted},
      // An account the host was not told about logs on with any password, as before.
      {"CORP\\bob=secret\n", u"CORP", u"alice", u"anything", kNotChecked},
      {"CORP\\bob=secret\n", u"HOME", u"bob", u"anything", kNotChecked},
  };
  for (const Case& c : cases) {
    WindowsPasswords passwords;
    std::string error;
    ASSERT_TRUE(passwords.Parse(c.text, std::char_traits<char>::length(c.text), error)) << c.text << error;
    const LogonVerdict verdict = passwords.Check(Logon(c.domain, c.user, c.password));
    EXPECT_EQ(verdict.status, c.verdict.status) << c.text;
    EXPECT_EQ(verdict.substatus, c.verdict.substatus) << c.text;
    EXPECT_EQ(verdict.checked, c.verdict.checked) << c.text;
  }
}

TEST(WindowsPasswords, APasswordTheReaderCouldNotUnprotectIsWrong) {
  WindowsPasswords passwords;
  std::string error;
  ASSERT_TRUE(passwords.Parse("bob=secret\n", 11, error));
  LogonContents logon = Logon(u"CORP", u"bob", u"secret");
  logon.passwordSha256.reset();
  EXPECT_EQ(passwords.Check(logon).status, kStatusLogonFailure);
}

TEST(WindowsPasswords, BadLinesAreNamedWithoutTheirPasswords) {
  const std::pair<std::string, std::string> cases[] = {
      {"bob=hunter2\nhunter2\n", "line 2: expected ACCOUNT=PASSWORD"},
      {"=hunter2\n", "line 1: expected ACCOUNT=PASSWORD"},
      {"bob=hunter2\r\nBOB=hunter2\r\n", "line 2: the account bob is given twice"},
      {"bob=hunter2\xFF\n", "line 1: the password is not UTF-8"},
  };
  for (const auto& [text, message] : cases) {
    WindowsPasswords passwords;
    std::string error;
    EXPECT_FALSE(passwords.Parse(text.data(), text.size(), error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  }
}

TEST(WindowsPasswords, ReadsAtMostItsBound) {
  for (const std::size_t size : {WindowsPasswords::kMaxInputBytes, WindowsPasswords::kMaxInputBytes + 1}) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string text = "bob=" + std::string(size - 4, 'x');
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::rewind(file);
    WindowsPasswords passwords;
    std::string error;
    const bool read = ReadWindowsPasswords(file, passwords, error);
    std::fclose(file);
    EXPECT_EQ(read, size == WindowsPasswords::kMaxInputBytes) << size << ": " << error;
    EXPECT_EQ(passwords.empty(), !read);
  }
}

}  // namespace
}  // namespace tavrin::logonui
