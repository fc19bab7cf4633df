// The Windows side of the file seam, against the real Win32 calls.
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/wide_text.h"
#include "platform/win32/owner_only_security.h"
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

TEST(WindowsFiles, AHeldFileRefusesEvenAnOpenThatSharesEverything) {
  TempFolder folder;
  WriteWholeFile(folder.path() / "held", "x");
  FileHandle held = OpenFile(Wide(folder.path() / "held"), FileAccess::Read, FileDisposition::OpenExisting);
  ASSERT_TRUE(held.IsValid());
  const HANDLE other = CreateFileW((folder.path() / "held").c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
}

TEST(WindowsFiles, AFlushedFileReplacesAnotherByOneRename) {
  TempFolder folder;
  WriteWholeFile(folder.path() / "target", "old");
  {
    FileHandle draft = OpenFile(Wide(folder.path() / "draft"), FileAccess::ReadWrite, FileDisposition::CreateNew);
    ASSERT_TRUE(draft.IsValid());
    std::size_t done = 0;
    ASSERT_TRUE(WriteToFile(draft, "new content", 11, done));
    EXPECT_TRUE(FlushFile(draft));
    FileError error;
    EXPECT_FALSE(MoveFileReplacing(Wide(folder.path() / "draft"), Wide(folder.path() / "target"), &error))
        << "an open file stays where it is";
  }
  ASSERT_TRUE(MoveFileReplacing(Wide(folder.path() / "draft"), Wide(folder.path() / "target")));
  EXPECT_EQ(ReadWholeFile(folder.path() / "target"), "new content");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "draft"));

  EXPECT_TRUE(FlushFolder(Wide(folder.path())));
  FileError error;
  EXPECT_FALSE(FlushFolder(Wide(folder.path() / "target"), &error)) << "a file is no folder";
  EXPECT_FALSE(FlushFolder(Wide(folder.path() / "missing"), &error));
  EXPECT_EQ(error.kind, FileErrorKind::NotFound);
}

TEST(WindowsFiles, ErrorsCarryTheWin32Codes) {
  TempFolder folder;
  FileError error;
  EXPECT_FALSE(
      OpenFile(Wide(folder.path() / "missing"), FileAccess::Read, FileDisposition::OpenExisting, &error).IsValid());
  EXPECT_EQ(error.code, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
  std::uint64_t size = 0;
  EXPECT_FALSE(QueryFileSize(Wide(folder.path() / "none" / "f"), size, &error));
  EXPECT_EQ(error.code, static_cast<unsigned long>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(error.kind, FileErrorKind::PathNotFound);
  WriteWholeFile(folder.path() / "present", "");
  EXPECT_FALSE(
      OpenFile(Wide(folder.path() / "present"), FileAccess::ReadWrite, FileDisposition::CreateNew, &error).IsValid());
  EXPECT_EQ(error.code, static_cast<unsigned long>(ERROR_FILE_EXISTS));
  EXPECT_FALSE(MakeFolder(Wide(folder.path()), FolderAccess::Inherited, &error));
  EXPECT_EQ(error.code, static_cast<unsigned long>(ERROR_ALREADY_EXISTS));
}

TEST(WindowsFiles, PathsWithAZeroUnitAreRefusedBeforeWindowsSeesThem) {
  TempFolder folder;
  WriteWholeFile(folder.path() / "present", "keep");
  // Cut at the zero, each path would name the existing file or the folder itself.
  const WideString file = Wide(folder.path() / "present") + WideString(1, u'\0') + u"x";
  const WideString inside = Wide(folder.path()) + WideString(1, u'\0') + u"sub";
  FileError error;
  std::uint64_t size = 0;
  EXPECT_FALSE(OpenFile(file, FileAccess::ReadWrite, FileDisposition::CreateAlways, &error).IsValid());
  EXPECT_EQ(error.code, static_cast<unsigned long>(ERROR_INVALID_NAME));
  EXPECT_FALSE(QueryFileSize(file, size, &error));
  EXPECT_FALSE(RemoveFile(file, &error));
  EXPECT_FALSE(MoveFileReplacing(Wide(folder.path() / "present"), file, &error));
  EXPECT_FALSE(RemoveFolder(inside, &error));
  EXPECT_FALSE(MakeFolder(inside, FolderAccess::Inherited, &error));
  EXPECT_EQ(ReadWholeFile(folder.path() / "present"), "keep");
  EXPECT_TRUE(std::filesystem::exists(folder.path()));
}

// The identity names the file and its version: stable while nothing changes, even while an unshared
// open holds the file; another after a write or a rename over the path; none for a missing file.
TEST(WindowsFiles, FileIdentityTellsEveryReplacementAndChange) {
  TempFolder folder;
  const std::filesystem::path path = folder.path() / "phone.pem";
  WriteWholeFile(path, "first");
  FileIdentity before;
  FileIdentity again;
  ASSERT_TRUE(QueryFileIdentity(Wide(path), before));
  EXPECT_EQ(before.size, 5u);
  EXPECT_GE(before.queriedAt, before.modifiedAt);
  {
    FileHandle held = OpenFile(Wide(path), FileAccess::Read, FileDisposition::OpenExisting);
    ASSERT_TRUE(held.IsValid());
    ASSERT_TRUE(QueryFileIdentity(Wide(path), again));
    EXPECT_TRUE(again.SameVersion(before));
  }
  WriteWholeFile(folder.path() / "draft", "other");
  FILETIME written{};
  {
    // The draft gets the old file's last-write time: only its file number tells it apart.
    const HANDLE original = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(original, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(GetFileTime(original, nullptr, nullptr, &written));
    CloseHandle(original);
    const HANDLE draft = CreateFileW((folder.path() / "draft").wstring().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(draft, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(draft, nullptr, nullptr, &written));
    CloseHandle(draft);
  }
  ASSERT_TRUE(MoveFileReplacing(Wide(folder.path() / "draft"), Wide(path)));
  FileIdentity replaced;
  ASSERT_TRUE(QueryFileIdentity(Wide(path), replaced));
  EXPECT_NE(replaced.file, before.file);
  EXPECT_FALSE(replaced.SameVersion(before));
  WriteWholeFile(path, "longer text");
  FileIdentity rewritten;
  ASSERT_TRUE(QueryFileIdentity(Wide(path), rewritten));
  EXPECT_EQ(rewritten.size, 11u);
  EXPECT_FALSE(rewritten.SameVersion(replaced));
  FileError error;
  EXPECT_FALSE(QueryFileIdentity(Wide(folder.path() / "missing"), again, &error));
  EXPECT_EQ(error.kind, FileErrorKind::NotFound);
}

TEST(WindowsFiles, FinalNameIsTheOneTheFileSystemHolds) {
  TempFolder folder;
  WriteWholeFile(folder.path() / "MixedCase.Crypt", "");
  // Opened under another spelling of the same name, through a forward slash.
  const WideString spelled = Wide(folder.path()) + u"/mixedcase.crypt";
  FileHandle file = OpenFile(spelled, FileAccess::Read, FileDisposition::OpenExisting);
  ASSERT_TRUE(file.IsValid());
  WideString name;
  ASSERT_TRUE(FinalFileName(file, name));
  EXPECT_EQ(name, u"MixedCase.Crypt");
}

// The access list of path as SDDL text, or the Windows error.
std::wstring AccessListText(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                          nullptr, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) return L"error " + std::to_wstring(got);
  LPWSTR text = nullptr;
  std::wstring out = L"unreadable";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    out = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return out;
}

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE expected[SECURITY_MAX_SID_SIZE] = {};
  DWORD size = sizeof expected;
  return CreateWellKnownSid(type, nullptr, expected, &size) && EqualSid(sid, expected);
}

TEST(WindowsFiles, OwnerOnlyDescriptorAllowsSystemAndAdministratorsOnly) {
  win32::OwnerOnlySecurity security;
  ASSERT_NE(security.attributes(), nullptr) << security.error();
  EXPECT_FALSE(security.attributes()->bInheritHandle);
  const PSECURITY_DESCRIPTOR descriptor = security.attributes()->lpSecurityDescriptor;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "nothing inherited from ProgramData";

  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr) << "a null access list would let everyone in";
  ASSERT_EQ(dacl->AceCount, 2);
  const WELL_KNOWN_SID_TYPE holders[2] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
  for (DWORD i = 0; i < 2; ++i) {
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &raw));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_TRUE(IsWellKnown(const_cast<DWORD*>(&ace->SidStart), holders[i])) << i;
  }
}

TEST(WindowsFiles, OwnerOnlyFoldersKeepEveryoneElseOutOfThemAndWhatTheyHold) {
  TempFolder folder;
  ASSERT_TRUE(MakeFolder(Wide(folder.path() / "private"), FolderAccess::OwnerOnly));
  ASSERT_TRUE(MakeFolder(Wide(folder.path() / "shared"), FolderAccess::Inherited));
  const std::wstring own = AccessListText(folder.path() / "private");
  for (const wchar_t* outsider : {L";;;WD)", L";;;BU)", L";;;AU)", L";;;IU)"}) {
    EXPECT_EQ(own.find(outsider), std::wstring::npos) << outsider;
  }
  if (RunningUnderWine()) {
    // Wine turns an access list into Unix permissions and keeps neither the list nor its
    // inheritance; the exact entries are for Windows to show.
    GTEST_SKIP() << "Wine keeps no access lists: " << ::testing::PrintToString(own);
  }
  EXPECT_EQ(own, win32::kOwnerOnlyFolderSddl);
  EXPECT_NE(AccessListText(folder.path() / "shared").rfind(L"D:P", 0), 0u) << "default security is not protected";

  // What is made inside inherits exactly those two entries, and nothing from further up.
  ASSERT_TRUE(MakeFolder(Wide(folder.path() / "private" / "devices")));
  EXPECT_EQ(AccessListText(folder.path() / "private" / "devices"), L"D:(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)");
  FileHandle file =
      OpenFile(Wide(folder.path() / "private" / "privKey.pem"), FileAccess::ReadWrite, FileDisposition::CreateNew);
  ASSERT_TRUE(file.IsValid());
  file.Close();
  EXPECT_EQ(AccessListText(folder.path() / "private" / "privKey.pem"), L"D:(A;ID;FA;;;SY)(A;ID;FA;;;BA)");
}

// A folder that existed with default security (an administrator made it first, or an earlier
// version did) ends owner-only, and so does what it already held.
TEST(WindowsFiles, RestrictingAnExistingFolderKeepsEveryoneElseOutOfItAndWhatItHolds) {
  TempFolder folder;
  const auto data = folder.path() / "Tavrin";
  ASSERT_TRUE(MakeFolder(Wide(data), FolderAccess::Inherited));
  FileHandle file = OpenFile(Wide(data / "privKey.pem"), FileAccess::ReadWrite, FileDisposition::CreateNew);
  ASSERT_TRUE(file.IsValid());
  file.Close();
  FileError error;
  const bool restricted = RestrictFolderToOwner(Wide(data), &error);
  if (RunningUnderWine()) {
    GTEST_SKIP() << "Wine keeps no access lists (restricting gave " << restricted << ", error " << error.code << ")";
  }
  ASSERT_TRUE(restricted) << error.code;
  EXPECT_EQ(AccessListText(data), win32::kOwnerOnlyFolderSddl);
  EXPECT_EQ(AccessListText(data / "privKey.pem"), L"D:(A;ID;FA;;;SY)(A;ID;FA;;;BA)");
}

}  // namespace
}  // namespace tavrin
