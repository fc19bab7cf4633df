#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/data_folders.h"
#include "logging/logger.h"
#include "logging/peer_lines.h"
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
    paths = DataFolderPathsUnder(data);
    SetDataFolderPaths(paths);
    logs = folder.path() / "logs";
    std::filesystem::create_directory(logs);
    enableFile = folder.path() / "enable_logs.log";
  }
  void TearDown() override {
    SetLoggingSetting(false);
    SetDataFolderPaths(DataFolderPaths{});
  }

  std::filesystem::path LogFile(const std::string& channel) const {
    return logs / ("log_" + channel + "_" + CurrentDateTime("date") + ".txt");
  }

  // The messages of a channel's file, without their time stamps.
  std::vector<std::string> Messages(const std::string& channel) const {
    const std::string text = ReadWholeFile(LogFile(channel));
    std::vector<std::string> messages;
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      messages.push_back(text.substr(start + 20, end - start - 20));
    }
    return messages;
  }

  TempFolder folder;
  DataFolderPaths paths;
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

TEST_F(LoggerTest, TheLoggingSettingWritesWithoutTheSwitchFileButNeverOutsideTheLogsFolder) {
  SetLoggingSetting(true);
  LogMain("by the setting");
  EXPECT_NE(ReadWholeFile(LogFile("main")).find("\tby the setting\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(enableFile)) << "the setting does not make the switch file";

  // Before the data folders are set up (or after a failed claim) the logs folder's text is empty:
  // the line goes nowhere rather than next to the process.
  SetDataFolderPaths(DataFolderPaths{});
  const std::filesystem::path stray =
      std::filesystem::current_path() / ("log_main_" + CurrentDateTime("date") + ".txt");
  const bool strayBefore = std::filesystem::exists(stray);
  LogMain("no folder");
  EXPECT_EQ(std::filesystem::exists(stray), strayBefore);

  SetLoggingSetting(false);
  SetDataFolderPaths(paths);
  const std::string before = ReadWholeFile(LogFile("main"));
  LogMain("setting off, no switch file");
  EXPECT_EQ(ReadWholeFile(LogFile("main")), before);
  WriteWholeFile(enableFile, "");
  LogMain("the file still works");
  EXPECT_NE(ReadWholeFile(LogFile("main")).find("\tthe file still works\r\n"), std::string::npos);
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

TEST_F(LoggerTest, SecurityLinesAreWrittenInTheirShareOnceOrdinaryLinesFilledTheirs) {
  WriteWholeFile(enableFile, "");
  const Logger tcp("tcp", 2, LogCap{600, 200});
  for (int i = 0; i < 20; ++i) tcp.Log("line " + std::to_string(1000 + i));  // 31 bytes a line
  tcp.Log("Unlock refused: another unlock is not yet logged on", LogImportance::Security);
  tcp.Log("an ordinary line after the security line");
  for (int i = 0; i < 4; ++i) tcp.Log("refused " + std::to_string(i), LogImportance::Security);

  const std::string text = ReadWholeFile(LogFile("tcp"));
  EXPECT_LE(text.size(), 600u);
  const std::regex capped(
      R"((?:[0-9: -]{19}\tline 10\d\d\r\n){8})"
      R"([0-9: -]{19}\tLog limit of 400 bytes for ordinary lines reached for today; until tomorrow this channel writes )"
      R"(only security lines\r\n)"
      R"([0-9: -]{19}\tUnlock refused: another unlock is not yet logged on\r\n)"
      R"([0-9: -]{19}\trefused 0\r\n)"
      R"([0-9: -]{19}\tLog limit of 600 bytes reached for today; this channel writes again tomorrow\r\n)");
  EXPECT_TRUE(std::regex_match(text, capped)) << text;
}

// Connections from peers at given times, and the lines their folding writes by its end.
struct FoldingCase {
  const char* name;
  PeerLineFolding folding;
  std::vector<std::pair<int, const char*>> connections;  // seconds after the first, peer
  std::vector<std::string> lines;
};
void PrintTo(const FoldingCase& folding, std::ostream* out) { *out << folding.name; }

class PeerLinesTest : public LoggerTest, public ::testing::WithParamInterface<FoldingCase> {};

TEST_P(PeerLinesTest, FoldEachPeersConnectionsIntoOneLinePerInterval) {
  WriteWholeFile(enableFile, "");
  const FoldingCase& c = GetParam();
  std::chrono::steady_clock::time_point now{};
  {
    PeerLines lines(Logger("tcp", 2), c.folding, [&now] { return now; });
    for (const auto& [at, peer] : c.connections) {
      now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(at);
      lines.Connected(peer);
    }
  }
  EXPECT_EQ(Messages("tcp"), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerLinesTest,
    ::testing::Values(
        FoldingCase{"CountedWhenThePeerComesAfterTheInterval",
                    PeerLineFolding{},
                    {{0, "10.0.0.9"}, {1, "10.0.0.9"}, {1, "10.0.0.7"}, {59, "10.0.0.9"}, {60, "10.0.0.9"}},
                    {"Recevied data from: 10.0.0.9", "Recevied data from: 10.0.0.7",
                     "Recevied data from: 10.0.0.9 (2 more connections within 60 s)", "Recevied data from: 10.0.0.9"}},
        FoldingCase{"CountedWhenAnotherPeerComesAfterTheInterval",
                    PeerLineFolding{},
                    {{0, "10.0.0.9"}, {0, "10.0.0.9"}, {0, "10.0.0.9"}, {75, "10.0.0.7"}},
                    {"Recevied data from: 10.0.0.9", "Recevied data from: 10.0.0.9 (2 more connections within 60 s)",
                     "Recevied data from: 10.0.0.7"}},
        FoldingCase{"PendingCountsWrittenAtTheEnd",
                    PeerLineFolding{},
                    {{0, "10.0.0.9"}, {5, "10.0.0.9"}, {10, "10.0.0.7"}, {20, ""}},
                    {"Recevied data from: 10.0.0.9", "Recevied data from: 10.0.0.7",
                     "Recevied data from: 10.0.0.9 (1 more connection within 60 s)"}},
        FoldingCase{"APeerGivesWayWithItsCountBeyondThePeersKept",
                    PeerLineFolding{std::chrono::seconds(60), 2},
                    {{0, "10.0.0.1"}, {0, "10.0.0.1"}, {1, "10.0.0.2"}, {2, "10.0.0.3"}, {3, "10.0.0.1"}},
                    {"Recevied data from: 10.0.0.1", "Recevied data from: 10.0.0.2",
                     "Recevied data from: 10.0.0.1 (1 more connection within 60 s)", "Recevied data from: 10.0.0.3",
                     "Recevied data from: 10.0.0.1"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(LoggerTest, PeerLinesCountEveryConnectionOfThreadsAtOnce) {
  WriteWholeFile(enableFile, "");
  {
    PeerLines lines(Logger("tcp", 2));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&lines] {
        for (int i = 0; i < 500; ++i) lines.Connected("10.0.0.9");
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(Messages("tcp"),
            (std::vector<std::string>{"Recevied data from: 10.0.0.9",
                                      "Recevied data from: 10.0.0.9 (3999 more connections within 60 s)"}));
}

TEST(CurrentDateTime, FormatsDateAndTime) {
  EXPECT_TRUE(std::regex_match(CurrentDateTime("date"), std::regex(R"(\d{4}-\d\d-\d\d)")));
  EXPECT_TRUE(std::regex_match(CurrentDateTime("now"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(CurrentDateTime("other"), "");
}

}  // namespace
}  // namespace tavrin
