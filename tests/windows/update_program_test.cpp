// The update program's Windows side under Wine: WinHTTP takes HTTPS alone and reports a server it
// cannot reach (no test here reaches the network), and the silent installer runs the verified
// bytes from a fresh folder with /S, reports the installer's exit and leaves nothing behind. That
// the folder's access list keeps users out, and that the Task Scheduler runs all this as SYSTEM
// with no desktop, only Windows can show.
#include <windows.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "silent_installer.h"
#include "winhttp_source.h"

namespace tavrin {
namespace {

std::vector<std::uint8_t> FakeInstaller() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring file(path, length);
  file.resize(file.find_last_of(L'\\') + 1);
  file += L"fake_installer.exe";
  std::ifstream in(file.c_str(), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Folders the silent installer made in the temporary folder and left there.
int LeftFolders() {
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  const std::wstring pattern = std::wstring(temporary, length) + L"TavrinUpdate-*";
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    ++count;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

TEST(WinHttpSource, RefusesWhatIsNotHttpsAndReportsAServerItCannotReach) {
  const char* const urls[] = {"http://127.0.0.1/windows_module_appcast.xml", "ftp://127.0.0.1/setup.exe", "not a url",
                              "", "https://127.0.0.1:1/windows_module_appcast.xml"};
  for (const char* url : urls) {
    WinHttpSource source;
    std::vector<std::uint8_t> body{1, 2, 3};
    EXPECT_FALSE(source.Fetch(url, 1024, body)) << url;
    EXPECT_TRUE(body.empty()) << url;
  }
}

TEST(SilentInstaller, RunsTheBytesWithSlashSAndReportsTheExit) {
  const std::vector<std::uint8_t> installer = FakeInstaller();
  ASSERT_GT(installer.size(), 2u);
  ASSERT_EQ(installer[0], 'M');
  const int before = LeftFolders();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const wchar_t* exitCode;  // the fake installer's, none for its own 0
    bool succeeds;
  };
  const Case cases[] = {
      {"an installer that succeeds", installer, nullptr, true},
      {"an installer that fails", installer, L"7", false},
      {"bytes that are no program", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'e', 'x', 'e'}, nullptr, false},
  };
  for (const Case& c : cases) {
    SetEnvironmentVariableW(L"TAVRIN_FAKE_INSTALLER_EXIT", c.exitCode);
    SilentInstaller launcher;
    EXPECT_EQ(launcher.RunSilently(c.bytes), c.succeeds) << c.name;
    EXPECT_EQ(LeftFolders(), before) << c.name << ": its folder is gone";
  }
  SetEnvironmentVariableW(L"TAVRIN_FAKE_INSTALLER_EXIT", nullptr);
}

}  // namespace
}  // namespace tavrin
