// The stand-in's system services: ProgramData from PROGRAMDATA, the computer name from COMPUTERNAME
// or the host name (15 characters at most), and module bitmaps registered from BMP bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/winapi/system_api.h"
#include "resources/tile_bitmap.h"
#include "support/standin_test.h"

namespace tavrin {
namespace {

using testing::CoTaskText;
using testing::ScopedEnvironment;
using testing::StandinTest;
using testing::TextOf;

using StandinSystem = StandinTest;

// {F38BF404-1D43-42F2-9305-67DE0B28FC23}: FOLDERID_Documents, which the stand-in does not know.
constexpr KNOWNFOLDERID kDocumentsFolder = {
    0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};

TEST_F(StandinSystem, ProgramDataComesFromTheEnvironmentWithoutATrailingSeparator) {
  ScopedEnvironment programData("PROGRAMDATA", "/var/lib/tavrin-test/\xc3\xa9t\xc3\xa9//");
  PWSTR path = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path), S_OK);
  CoTaskText owned(path);
  EXPECT_EQ(TextOf(path), u"/var/lib/tavrin-test/\u00e9t\u00e9");

  path = AsWindowsText(const_cast<char16_t*>(u"stale"));
  EXPECT_EQ(SHGetKnownFolderPath(kDocumentsFolder, 0, nullptr, &path), E_INVALIDARG);
  EXPECT_EQ(path, nullptr);
}

TEST_F(StandinSystem, ProgramDataFailsWhenTheEnvironmentHasNone) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnvironment programData("PROGRAMDATA", value);
    PWSTR path = AsWindowsText(const_cast<char16_t*>(u"stale"));
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path), E_FAIL);
    EXPECT_EQ(path, nullptr);
  }
}

WideString ComputerNameOrFail() {
  WCHAR buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buffer, &size)) return u"<failed>";
  WideString name = TextOf(buffer);
  return name.size() == size ? name : u"<wrong size>";
}

TEST_F(StandinSystem, ComputerNameIsCutToFifteenCharacters) {
  {
    ScopedEnvironment computerName("COMPUTERNAME", "WORKSTATION-0042-EXTRA");
    EXPECT_EQ(ComputerNameOrFail(), u"WORKSTATION-004");
  }
  {
    ScopedEnvironment computerName("COMPUTERNAME", "DESK7");
    EXPECT_EQ(ComputerNameOrFail(), u"DESK7");
  }
  {
    ScopedEnvironment computerName("COMPUTERNAME", std::nullopt);
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(ComputerNameOrFail(), WidenAscii(std::string(host).substr(0, 15)));
  }
}

TEST_F(StandinSystem, ComputerNameReportsTheSizeItNeeds) {
  ScopedEnvironment computerName("COMPUTERNAME", "DESK7");
  WCHAR buffer[16] = {};
  DWORD size = 5;  // no room for the terminator
  EXPECT_FALSE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 6u);
  size = 6;
  EXPECT_TRUE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(TextOf(buffer), u"DESK7");
}

class StandinBitmaps : public StandinTest {
 protected:
  HINSTANCE module() const { return standin::ModuleHandleOf(kTileBitmapFile); }
};

TEST_F(StandinBitmaps, LoadsTheRegisteredTileBitmapOfAModule) {
  ASSERT_NE(module(), nullptr);
  ASSERT_TRUE(standin::RegisterBitmapResource(module(), kTileBitmapId, kTileBitmapFile, kTileBitmapFileSize));

  HBITMAP bitmap = LoadBitmapW(module(), MAKEINTRESOURCEW(kTileBitmapId));
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 192);
  EXPECT_EQ(info.bmHeight, 192);
  EXPECT_EQ(info.bmBitsPixel, 24);
  EXPECT_EQ(standin::LiveBitmaps(), 1u);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(standin::LiveBitmaps(), 0u);
  EXPECT_FALSE(DeleteObject(bitmap)) << "a bitmap is deleted once";
}

// The picture's background runs from deep blue at the top to teal at the bottom, so the corners
// show whether rows come out top-down in both of the BMP file's row orders.
TEST_F(StandinBitmaps, PixelsComeOutTopDownInRedGreenBlue) {
  std::vector<BYTE> bottomUp(kTileBitmapFile, kTileBitmapFile + kTileBitmapFileSize);
  std::vector<BYTE> topDown = bottomUp;
  const std::size_t pixels = 54, rowBytes = 192 * 3;
  for (std::size_t row = 0; row < 192; ++row) {
    std::copy_n(bottomUp.begin() + static_cast<long>(pixels + (191 - row) * rowBytes), rowBytes,
                topDown.begin() + static_cast<long>(pixels + row * rowBytes));
  }
  const std::int32_t negativeHeight = -192;
  std::memcpy(topDown.data() + 22, &negativeHeight, 4);

  for (const auto* file : {&bottomUp, &topDown}) {
    ASSERT_TRUE(standin::RegisterBitmapResource(module(), kTileBitmapId, file->data(), file->size()));
    HBITMAP bitmap = LoadBitmapW(module(), MAKEINTRESOURCEW(kTileBitmapId));
    ASSERT_NE(bitmap, nullptr);
    standin::BitmapPixels read;
    ASSERT_TRUE(standin::ReadBitmapPixels(bitmap, read));
    EXPECT_EQ(read.width, 192);
    EXPECT_EQ(read.height, 192);
    ASSERT_EQ(read.rgb.size(), 192u * 192u * 3u);
    EXPECT_EQ(std::vector<BYTE>(read.rgb.begin(), read.rgb.begin() + 3), (std::vector<BYTE>{18, 52, 96}));
    const auto lastRow = read.rgb.begin() + 191 * 192 * 3;
    EXPECT_EQ(std::vector<BYTE>(lastRow, lastRow + 3), (std::vector<BYTE>{12, 112, 128}));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(standin::ReadBitmapPixels(bitmap, read)) << "a deleted bitmap has no pixels";
  }
}

TEST_F(StandinBitmaps, MissingResourcesFailWithTheirError) {
  EXPECT_EQ(LoadBitmapW(module(), MAKEINTRESOURCEW(kTileBitmapId)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND) << "a module without bitmaps";

  ASSERT_TRUE(standin::RegisterBitmapResource(module(), kTileBitmapId, kTileBitmapFile, kTileBitmapFileSize));
  EXPECT_EQ(LoadBitmapW(module(), MAKEINTRESOURCEW(102)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  standin::InjectFault(standin::Call::LoadBitmapW, {ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_EQ(LoadBitmapW(module(), MAKEINTRESOURCEW(kTileBitmapId)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(StandinBitmaps, RefusesBytesThatAreNoUncompressed24BitBmp) {
  std::vector<BYTE> bytes(kTileBitmapFile, kTileBitmapFile + kTileBitmapFileSize);
  std::vector<BYTE> wrongDepth = bytes;
  wrongDepth[28] = 32;
  std::vector<BYTE> compressed = bytes;
  compressed[30] = 1;
  std::vector<BYTE> wrongMagic = bytes;
  wrongMagic[0] = 'X';
  std::vector<BYTE> truncated(bytes.begin(), bytes.end() - 1);
  for (const auto* bad : {&wrongDepth, &compressed, &wrongMagic, &truncated}) {
    EXPECT_FALSE(standin::RegisterBitmapResource(module(), kTileBitmapId, bad->data(), bad->size()));
  }
  EXPECT_FALSE(standin::RegisterBitmapResource(nullptr, kTileBitmapId, bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace tavrin
