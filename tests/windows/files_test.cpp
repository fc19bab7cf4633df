// The Windows side of the file seam, against the real Win32 calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/wide_text.h"
#include "support/temp_folder.h"

namespace tavrin {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

WideString Wide(const std::filesystem::path& path) {
  const std::wstring text = path.wstring();
  return WideString(text.begin(), text.end());
}

TEST(WindowsFiles, PathsUseBackslashes) { EXPECT_EQ(kPathSeparator, u'\\'); }

TEST(WindowsFiles, PathExistsForFilesAndFoldersOnly) {
  TempFolder folder;
  WriteWholeFile(folder.path() / "present.txt", "x");
  EXPECT_TRUE(PathExists(Wide(folder.path() / "present.txt")));
  EXPECT_TRUE(PathExists(Wide(folder.path())));
  EXPECT_FALSE(PathExists(Wide(folder.path() / "absent.txt")));
  EXPECT_FALSE(PathExists(WideString()));
  // A zero unit would make Windows look at the shorter path, which exists.
  EXPECT_FALSE(PathExists(Wide(folder.path() / "present.txt") + WideString(1, u'\0') + u"x"));
}

TEST(WindowsFiles, AppendCreatesThenAppendsBytesVerbatim) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "log.txt";
  ASSERT_TRUE(AppendToFile(Utf8(file), "one\r\n"));
  ASSERT_TRUE(AppendToFile(Utf8(file), "two\nend"));
  // Binary: the caller's CR LF stays as it is and a bare LF is not widened.
  EXPECT_EQ(ReadWholeFile(file), "one\r\ntwo\nend");
}

TEST(WindowsFiles, AppendConvertsUtf8PathsToTheirUtf16Names) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / std::filesystem::path(u8"caf\u00e9-\u65e5\u672c.txt");
  ASSERT_TRUE(AppendToFile(Utf8(file), "x"));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(PathExists(Wide(file)));
}

TEST(WindowsFiles, AppendRefusesPathsItCannotNameExactly) {
  TempFolder folder;
  const std::string base = Utf8(folder.path() / "bad");
  EXPECT_FALSE(AppendToFile(base + "\xff.txt", "x")) << "not UTF-8";
  EXPECT_FALSE(AppendToFile(base + std::string(1, '\0') + ".txt", "x")) << "zero byte inside";
  EXPECT_FALSE(AppendToFile("", "x"));
  EXPECT_FALSE(AppendToFile(Utf8(folder.path() / "missing" / "log.txt"), "x")) << "folder missing";
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(WindowsFiles, AppendSharesTheFileWithOtherReadersAndWriters) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "shared.txt";
  WriteWholeFile(file, "start;");
  const HANDLE other = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(AppendToFile(Utf8(file), "line;"));
  // The other writer's own position is the start of the file; the next append still lands at the end.
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(other, "S", 1, &written, nullptr));
  EXPECT_TRUE(AppendToFile(Utf8(file), "next;"));
  CloseHandle(other);
  EXPECT_EQ(ReadWholeFile(file), "Start;line;next;");
}

TEST(WindowsFiles, AppendFailsWhileAnotherOpenerAllowsNoSharing) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "locked.txt";
  const HANDLE exclusive =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(AppendToFile(Utf8(file), "lost"));
  CloseHandle(exclusive);
  EXPECT_EQ(ReadWholeFile(file), "");
}

}  // namespace
}  // namespace tavrin
