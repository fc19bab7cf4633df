// The file seam's contract, the same on both builds (the Windows test program runs it too).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/temp_folder.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WidePath;
using testing::WriteWholeFile;

class FilesTest : public ::testing::Test {
 protected:
  WideString Path(const std::string& name) const { return WidePath(folder.path() / name); }
  TempFolder folder;
};

TEST_F(FilesTest, AnOpenFileIsHeldAgainstEveryOtherOpenRemovalAndReplacement) {
  WriteWholeFile(folder.path() / "held", "content");
  WriteWholeFile(folder.path() / "other", "x");
  FileHandle held = OpenFile(Path("held"), FileAccess::ReadWrite, FileDisposition::OpenExisting);
  ASSERT_TRUE(held.IsValid());

  // From another thread too, as the TCP and Bluetooth servers would.
  FileError error;
  std::thread([&] { OpenFile(Path("held"), FileAccess::Read, FileDisposition::OpenExisting, &error); }).join();
  EXPECT_EQ(error.kind, FileErrorKind::SharingViolation);
  for (FileDisposition disposition : {FileDisposition::OpenAlways, FileDisposition::CreateAlways}) {
    EXPECT_FALSE(OpenFile(Path("held"), FileAccess::ReadWrite, disposition, &error).IsValid());
    EXPECT_EQ(error.kind, FileErrorKind::SharingViolation);
  }
  EXPECT_FALSE(RemoveFile(Path("held"), &error));
  EXPECT_EQ(error.kind, FileErrorKind::SharingViolation);
  EXPECT_FALSE(MoveFileReplacing(Path("held"), Path("moved"), &error));
  EXPECT_EQ(error.kind, FileErrorKind::SharingViolation);
  EXPECT_FALSE(MoveFileReplacing(Path("other"), Path("held"), &error));
  EXPECT_EQ(error.kind, FileErrorKind::AccessDenied) << "Windows' answer for a target in use";

  held.Close();
  EXPECT_EQ(ReadWholeFile(folder.path() / "held"), "content") << "a refused CREATE_ALWAYS truncates nothing";
  EXPECT_TRUE(OpenFile(Path("held"), FileAccess::Read, FileDisposition::OpenExisting).IsValid());
  EXPECT_TRUE(RemoveFile(Path("held")));
}

struct DispositionCase {
  const char* name;
  FileDisposition disposition;
  bool exists;
  bool opens;
  FileErrorKind error;
  const char* contentAfter;  // null: no file afterwards
};

void PrintTo(const DispositionCase& c, std::ostream* os) { *os << c.name; }

class FileDispositions : public FilesTest, public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(FileDispositions, FollowCreateFileW) {
  const DispositionCase& c = GetParam();
  if (c.exists) WriteWholeFile(folder.path() / "f", "old");
  FileError error;
  FileHandle file = OpenFile(Path("f"), FileAccess::ReadWrite, c.disposition, &error);
  EXPECT_EQ(file.IsValid(), c.opens);
  EXPECT_EQ(error.kind, c.error);
  file.Close();
  if (c.contentAfter == nullptr) {
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "f"));
  } else {
    EXPECT_EQ(ReadWholeFile(folder.path() / "f"), c.contentAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, FileDispositions,
    ::testing::Values(
        DispositionCase{"OpenExistingPresent", FileDisposition::OpenExisting, true, true, FileErrorKind::None, "old"},
        DispositionCase{"OpenExistingMissing", FileDisposition::OpenExisting, false, false, FileErrorKind::NotFound,
                        nullptr},
        DispositionCase{"CreateNewMissing", FileDisposition::CreateNew, false, true, FileErrorKind::None, ""},
        DispositionCase{"CreateNewPresent", FileDisposition::CreateNew, true, false, FileErrorKind::AlreadyExists,
                        "old"},
        DispositionCase{"CreateAlwaysPresent", FileDisposition::CreateAlways, true, true, FileErrorKind::None, ""},
        DispositionCase{"CreateAlwaysMissing", FileDisposition::CreateAlways, false, true, FileErrorKind::None, ""},
        DispositionCase{"OpenAlwaysPresent", FileDisposition::OpenAlways, true, true, FileErrorKind::None, "old"},
        DispositionCase{"OpenAlwaysMissing", FileDisposition::OpenAlways, false, true, FileErrorKind::None, ""}),
    [](const ::testing::TestParamInfo<DispositionCase>& c) { return std::string(c.param.name); });

TEST_F(FilesTest, MissingFolderOnTheWayIsPathNotFoundAndAFolderIsNoFile) {
  FileError error;
  EXPECT_FALSE(OpenFile(Path("none/f"), FileAccess::Read, FileDisposition::OpenExisting, &error).IsValid());
  EXPECT_EQ(error.kind, FileErrorKind::PathNotFound);
  EXPECT_FALSE(OpenFile(Path("none/f"), FileAccess::ReadWrite, FileDisposition::CreateNew, &error).IsValid());
  EXPECT_EQ(error.kind, FileErrorKind::PathNotFound);

  std::filesystem::create_directory(folder.path() / "sub");
  EXPECT_FALSE(OpenFile(Path("sub"), FileAccess::Read, FileDisposition::OpenExisting, &error).IsValid());
  EXPECT_EQ(error.kind, FileErrorKind::AccessDenied);
  EXPECT_FALSE(RemoveFile(Path("sub"), &error));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "sub"));
}

TEST_F(FilesTest, PathsLongerThan259Utf8BytesCannotBeOpened) {
  const std::string base = (folder.path() / "").string();
  ASSERT_LT(base.size(), 200u);
  const std::string fits = base + std::string(259 - base.size(), 'a');
  // "é" is two bytes in UTF-8: as many characters, one byte too long.
  const std::string tooLong = base + std::string(258 - base.size(), 'b') + "\xc3\xa9";
  WideString wideFits;
  WideString wideTooLong;
  ASSERT_TRUE(FromUtf8(fits, wideFits));
  ASSERT_TRUE(FromUtf8(tooLong, wideTooLong));

  EXPECT_TRUE(OpenFile(wideFits, FileAccess::ReadWrite, FileDisposition::CreateNew).IsValid());
  FileError error;
  EXPECT_FALSE(OpenFile(wideTooLong, FileAccess::ReadWrite, FileDisposition::CreateNew, &error).IsValid());
  EXPECT_EQ(error.kind, FileErrorKind::NameTooLong);
  EXPECT_FALSE(std::filesystem::exists(tooLong));
  EXPECT_FALSE(MakeFolder(wideTooLong, FolderAccess::Inherited, &error));
  EXPECT_EQ(error.kind, FileErrorKind::NameTooLong);
}

TEST_F(FilesTest, ReadWriteSizeAndFinalName) {
  FileHandle file = OpenFile(Path("a.crypt"), FileAccess::ReadWrite, FileDisposition::CreateNew);
  ASSERT_TRUE(file.IsValid());
  std::size_t done = 0;
  ASSERT_TRUE(WriteToFile(file, "0123456789", 10, done));
  EXPECT_EQ(done, 10u);
  ASSERT_TRUE(FlushFile(file));
  std::uint64_t size = 0;
  ASSERT_TRUE(FileSizeOf(file, size));
  EXPECT_EQ(size, 10u);

  WideString name;
  ASSERT_TRUE(FinalFileName(file, name));
  EXPECT_EQ(name, u"a.crypt") << "the name alone, without its folder";
  file.Close();

  FileHandle reader = OpenFile(Path("a.crypt"), FileAccess::Read, FileDisposition::OpenExisting);
  char bytes[16] = {};
  ASSERT_TRUE(ReadFromFile(reader, bytes, sizeof bytes, done));
  EXPECT_EQ(std::string(bytes, done), "0123456789");
  FileHandle none;
  EXPECT_FALSE(FinalFileName(none, name)) << "an invalid handle has no name";
}

TEST_F(FilesTest, QueryFileSizeSeesFilesAndFolders) {
  WriteWholeFile(folder.path() / "five", "12345");
  std::uint64_t size = 99;
  ASSERT_TRUE(QueryFileSize(Path("five"), size));
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(QueryFileSize(WidePath(folder.path()), size));
  EXPECT_EQ(size, 0u);
  FileError error;
  EXPECT_FALSE(QueryFileSize(Path("missing"), size, &error));
  EXPECT_EQ(error.kind, FileErrorKind::NotFound);
}

TEST_F(FilesTest, MoveReplacesTheTarget) {
  WriteWholeFile(folder.path() / "new", "new");
  WriteWholeFile(folder.path() / "old", "old");
  ASSERT_TRUE(MoveFileReplacing(Path("new"), Path("old")));
  EXPECT_EQ(ReadWholeFile(folder.path() / "old"), "new");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "new"));
  FileError error;
  EXPECT_FALSE(MoveFileReplacing(Path("new"), Path("old"), &error));
  EXPECT_EQ(error.kind, FileErrorKind::NotFound);
}

TEST_F(FilesTest, FoldersMakeRemoveAndList) {
  const WideString sub = Path("private");
  ASSERT_TRUE(MakeFolder(sub));
  FileError error;
  for (FolderAccess access : {FolderAccess::Inherited, FolderAccess::OwnerOnly}) {
    EXPECT_FALSE(MakeFolder(sub, access, &error));
    EXPECT_EQ(error.kind, FileErrorKind::AlreadyExists);
  }

  for (const char* name : {"0.crypt", "0_IV", "id"}) WriteWholeFile(folder.path() / "private" / name, "");
  std::vector<WideString> names;
  ASSERT_TRUE(ListFolder(sub, 100, names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<WideString>{u"0.crypt", u"0_IV", u"id"}));
  ASSERT_TRUE(ListFolder(sub, 2, names));
  EXPECT_EQ(names.size(), 2u);

  EXPECT_FALSE(RemoveFolder(sub)) << "only an empty folder goes";
  std::filesystem::remove_all(folder.path() / "private");
  std::filesystem::create_directory(folder.path() / "private");
  EXPECT_TRUE(RemoveFolder(sub));
  EXPECT_FALSE(ListFolder(sub, 100, names, &error));
  EXPECT_EQ(error.kind, FileErrorKind::PathNotFound);
}

// A link (a symbolic link or junction on Windows) in a file's or folder's place could send the
// module's writes anywhere: it is opened as itself and refused, never followed. Where the test
// cannot make a link (Windows without the privilege, a Wine prefix without reparse points) it
// skips; the Windows side follows CreateFileW's FILE_FLAG_OPEN_REPARSE_POINT.
TEST_F(FilesTest, LinksAreNeverFollowed) {
  WriteWholeFile(folder.path() / "target", "original");
  std::filesystem::create_directories(folder.path() / "folder");
  std::error_code made;
  std::filesystem::create_symlink(folder.path() / "target", folder.path() / "link", made);
  if (!made) std::filesystem::create_directory_symlink(folder.path() / "folder", folder.path() / "folder-link", made);
  if (made) GTEST_SKIP() << "no links here: " << made.message();

  EXPECT_FALSE(AppendToFile((folder.path() / "link").string(), "appended"));
  for (const FileDisposition disposition :
       {FileDisposition::OpenExisting, FileDisposition::OpenAlways, FileDisposition::CreateAlways}) {
    EXPECT_FALSE(OpenFile(Path("link"), FileAccess::ReadWrite, disposition).IsValid());
  }
  EXPECT_EQ(ReadWholeFile(folder.path() / "target"), "original");

  EXPECT_TRUE(ClaimFolder(Path("folder"))) << "a folder of ours";
  FileError error;
  EXPECT_FALSE(ClaimFolder(Path("folder-link"), &error));
  EXPECT_EQ(error.kind, FileErrorKind::AccessDenied);
  EXPECT_FALSE(ClaimFolder(Path("target"))) << "a file is no folder";
  EXPECT_FALSE(ClaimFolder(Path("missing"), &error));
  EXPECT_EQ(error.kind, FileErrorKind::NotFound);
}

}  // namespace
}  // namespace tavrin
