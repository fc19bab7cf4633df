// What only the POSIX stand-in of the file seam does: its owner-only mode, how it follows a rename
// (Windows refuses to rename a file that is held open), and its failures on demand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"
#include "support/file_faults.h"
#include "support/temp_folder.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WidePath;

class FileStandIn : public ::testing::Test {
 protected:
  WideString Path(const std::string& name) const { return WidePath(folder.path() / name); }
  TempFolder folder;
};

TEST_F(FileStandIn, OwnerOnlyFoldersAreMode0700) {
  ASSERT_TRUE(MakeFolder(Path("private"), FolderAccess::OwnerOnly));
  struct stat info {};
  ASSERT_EQ(::stat((folder.path() / "private").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(FileStandIn, FinalNameFollowsARenameMadeWhileTheFileIsOpen) {
  FileHandle file = OpenFile(Path("a.crypt"), FileAccess::ReadWrite, FileDisposition::CreateNew);
  ASSERT_TRUE(file.IsValid());
  std::filesystem::rename(folder.path() / "a.crypt", folder.path() / "b.crypt.old");
  WideString name;
  ASSERT_TRUE(FinalFileName(file, name));
  EXPECT_EQ(name, u"b.crypt.old");
  std::filesystem::remove(folder.path() / "b.crypt.old");
  EXPECT_FALSE(FinalFileName(file, name)) << "a file whose name is gone has none";
}

TEST_F(FileStandIn, AFolderIsNoFileToOpenOrRemove) {
  ASSERT_TRUE(MakeFolder(Path("inside")));
  struct Case {
    FileAccess access;
    FileDisposition disposition;
  };
  for (const Case& c : {Case{FileAccess::Read, FileDisposition::OpenExisting},
                        Case{FileAccess::ReadWrite, FileDisposition::OpenExisting},
                        Case{FileAccess::ReadWrite, FileDisposition::OpenAlways},
                        Case{FileAccess::ReadWrite, FileDisposition::CreateAlways}}) {
    FileError error;
    EXPECT_FALSE(OpenFile(Path("inside"), c.access, c.disposition, &error).IsValid());
    EXPECT_EQ(error.kind, FileErrorKind::AccessDenied)
        << static_cast<int>(c.access) << "/" << static_cast<int>(c.disposition);
  }
  FileError error;
  EXPECT_FALSE(RemoveFile(Path("inside"), &error));
  EXPECT_EQ(error.kind, FileErrorKind::AccessDenied);
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "inside"));
}

TEST_F(FileStandIn, ArmedFaultsFailTheChosenStepOnly) {
  testing::ScopedFileFaults faults;
  faults.Arm(FileFault{FileStep::Write, "target", 28, 0, 1});
  FileHandle other = OpenFile(Path("other"), FileAccess::ReadWrite, FileDisposition::CreateNew);
  FileHandle target = OpenFile(Path("target"), FileAccess::ReadWrite, FileDisposition::CreateNew);
  std::size_t done = 0;
  EXPECT_TRUE(WriteToFile(other, "abcd", 4, done));
  FileError error;
  EXPECT_FALSE(WriteToFile(target, "abcd", 4, done, &error));
  EXPECT_EQ(done, 2u) << "a failing write stops half-way";
  EXPECT_EQ(error.code, 28u);
  EXPECT_TRUE(WriteToFile(target, "ef", 2, done)) << "the fault fired once";
  target.Close();
  EXPECT_EQ(ReadWholeFile(folder.path() / "target"), "abef");
}

TEST_F(FileStandIn, AFaultFailsAsManyCallsAsItCounts) {
  FileHandle target = OpenFile(Path("target"), FileAccess::ReadWrite, FileDisposition::CreateNew);
  ASSERT_TRUE(target.IsValid());
  struct Case {
    int count;
    int failures;  // of six calls
  };
  for (const Case c : {Case{kEveryCall, 6}, Case{0, 0}, Case{1, 1}, Case{2, 2}}) {
    testing::ScopedFileFaults faults;
    faults.Arm(FileFault{FileStep::Flush, "target", 5, 0, c.count});
    int failed = 0;
    for (int call = 0; call < 6; ++call) failed += FlushFile(target) ? 0 : 1;
    EXPECT_EQ(failed, c.failures) << "count " << c.count;
  }
}

}  // namespace
}  // namespace tavrin
