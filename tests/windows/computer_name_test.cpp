// The computer name (GetComputerNameW) and its ANSI form (WideCharToMultiByte).
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/ansi_text.h"
#include "platform/computer_name.h"
#include "platform/win32/code_page_text.h"

namespace tavrin {
namespace {

TEST(WindowsComputerName, IsGetComputerNameW) {
  wchar_t expected[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(expected, &size));
  WideString name;
  ASSERT_TRUE(ReadComputerName(name));
  EXPECT_EQ(name, WideString(reinterpret_cast<const char16_t*>(expected), size));
  EXPECT_LE(name.size(), 15u);
}

// The conversion's rule on a double-byte code page (Japanese, 932), whatever the system's own is:
// a character whose two bytes do not fit is left out whole, never cut after its lead byte.
TEST(WindowsAnsiText, DoubleByteCharactersAreNeverCut) {
  struct Case {
    const char* name;
    std::u16string text;
    std::size_t maxBytes;
    std::string bytes;
    bool replaced;
    bool shortened;
  };
  const Case cases[] = {
      {"TwoBytesFit", u"PC-\u65e5", 15, "PC-\x93\xfa", false, false},
      {"TheLastCharacterDoesNotFitWhole", u"ABCDEFGHIJKLMN\u65e5", 15, "ABCDEFGHIJKLMN", false, true},
      {"WithoutAFormItIsTheDefaultCharacter", u"PC-\u0141", 15, "PC-?", true, false},
  };
  for (const Case& c : cases) {
    const AnsiText form = win32::ToCodePageText(932, c.text, c.maxBytes);
    EXPECT_EQ(form.bytes, c.bytes) << c.name;
    EXPECT_EQ(form.replaced, c.replaced) << c.name;
    EXPECT_EQ(form.shortened, c.shortened) << c.name;
  }
}

// The system's own code page is the one the form follows.
TEST(WindowsAnsiText, FollowsGetAcp) {
  EXPECT_EQ(AnsiCodePage(), GetACP());
  const AnsiText form = ToAnsiText(u"PC-\u00e9", 15);
  EXPECT_EQ(form.bytes, win32::ToCodePageText(GetACP(), u"PC-\u00e9", 15).bytes);
}

}  // namespace
}  // namespace tavrin
