#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "base/data_folders.h"
#include "logging/logger.h"
#include "support/temp_folder.h"

namespace tavrin {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WideString data;
    ASSERT_TRUE(FromUtf8(folder.path().string(), data));
    const DataFolderPaths paths = DataFolderPathsUnder(data);
    SetDataFolderPaths(paths);
    logs = folder.path() / "logs";
    std::filesystem::create_directory(logs);
    enableFile = folder.path() / "enable_logs.log";
  }
  void TearDown() override { SetDataFolderPaths(DataFolderPaths{}); }

  std::filesystem::path LogFile(const std::string& channel) const {
    return logs / ("log_" + channel + "_" + CurrentDateTime("date") + ".txt");
  }

  TempFolder folder;
  std::filesystem::path logs;
  std::filesystem::path enableFile;
};

TEST_F(LoggerTest, WritesNothingUntilTheSwitchFileExists) {
  LogMain("Provider started!");
  EXPECT_TRUE(std::filesystem::is_empty(logs));
  EXPECT_FALSE(std::filesystem::exists(enableFile)) << "the module never creates the switch file";

  WriteWholeFile(enableFile, "");
  LogMain("Provider started!");
  const std::string text = ReadWholeFile(LogFile("main"));
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\tProvider started!\r\n)"))) << text;

  std::filesystem::remove(enableFile);
  LogMain("after switching off");
  EXPECT_EQ(ReadWholeFile(LogFile("main")), text);
}

TEST_F(LoggerTest, LinesOfOneChannelAppendInCallOrderWithCrLf) {
  WriteWholeFile(enableFile, "");
  const Logger udp("udp", 3);
  udp.Log("first");
  udp.Log("two\nlines");
  udp.Log("");
  const std::regex lines(R"([0-9: -]{19}\tfirst\r\n[0-9: -]{19}\ttwo\r\nlines\r\n[0-9: -]{19}\t\r\n)");
  const std::string text = ReadWholeFile(LogFile("udp"));
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST_F(LoggerTest, ChannelNumberZeroWritesNothing) {
  WriteWholeFile(enableFile, "");
  Logger().Log("dropped");
  Logger("tcp", 0).Log("dropped");
  EXPECT_TRUE(std::filesystem::is_empty(logs));
}

TEST_F(LoggerTest, MissingLogsFolderDropsTheLineQuietly) {
  WriteWholeFile(enableFile, "");
  std::filesystem::remove_all(logs);
  LogMain("lost");
  EXPECT_FALSE(std::filesystem::exists(logs));
}

TEST_F(LoggerTest, AChannelsFileStopsAtItsDailyLimitWithOneLineSayingSo) {
  WriteWholeFile(enableFile, "");
  constexpr std::uint64_t kLimit = 300;
  const Logger flooded("flooded", 3, kLimit);
  for (int i = 0; i < 20; ++i) flooded.Log("line " + std::to_string(1000 + i));  // 32 bytes a line
  Logger("flooded", 3, kLimit).Log("from another thread's copy");
  Logger("other", 4, kLimit).Log("another channel");

  const std::string text = ReadWholeFile(LogFile("flooded"));
  EXPECT_LE(text.size(), kLimit);
  const std::regex capped(
      R"((?:[0-9: -]{19}\tline 10\d\d\r\n){6})"
      R"([0-9: -]{19}\tLog limit of 300 bytes reached for today; this channel writes again tomorrow\r\n)");
  EXPECT_TRUE(std::regex_match(text, capped)) << text;
  EXPECT_NE(ReadWholeFile(LogFile("other")).find("another channel"), std::string::npos);
}

TEST(CurrentDateTime, FormatsDateAndTime) {
  EXPECT_TRUE(std::regex_match(CurrentDateTime("date"), std::regex(R"(\d{4}-\d\d-\d\d)")));
  EXPECT_TRUE(std::regex_match(CurrentDateTime("now"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(CurrentDateTime("other"), "");
}

}  // namespace
}  // namespace tavrin
