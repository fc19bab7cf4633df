// The LogonUI stand-in's output: JSON event lines and the block rendering of the tile image.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "display_text.h"
#include "json_events.h"
#include "readable_events.h"
#include "tile_image.h"

namespace tavrin::logonui {
namespace {

// Collects what a writer puts on its stream.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  std::vector<nlohmann::ordered_json> Lines() const {
    std::rewind(file_);
    std::vector<nlohmann::ordered_json> lines;
    char line[65536];
    while (std::fgets(line, sizeof line, file_) != nullptr) lines.push_back(nlohmann::ordered_json::parse(line));
    return lines;
  }

 private:
  std::FILE* file_;
};

std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(JsonEvents, TileAndSerializationCarryTheirKeysInOrder) {
  CapturedStream out;
  auto writer = MakeJsonEventWriter(out.get());
  TileView tile;
  tile.count = 1;
  tile.haveTile = true;
  FieldView image;
  image.type = CPFT_TILE_IMAGE;
  image.label = u"Image";
  image.state = CPFS_DISPLAY_IN_BOTH;
  image.interactive = CPFIS_NONE;
  FieldView title;
  title.id = 2;
  title.type = CPFT_LARGE_TEXT;
  title.value = u"Tavrin";
  tile.fields = {image, title};
  writer->Tile(tile);
  writer->Serialization(SerializationView{});  // a failure with no buffer

  const auto lines = out.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Keys(lines[0]), (std::vector<std::string>{"event", "fields", "count", "default", "autoLogon"}));
  EXPECT_EQ(lines[0]["default"], -1) << "CREDENTIAL_PROVIDER_NO_DEFAULT";
  EXPECT_EQ(lines[0]["fields"][0], nlohmann::ordered_json::parse(
                                       R"({"id":0,"type":"CPFT_TILE_IMAGE","label":"Image",)"
                                       R"("state":"CPFS_DISPLAY_IN_BOTH","interactive":"CPFIS_NONE","value":null})"));
  EXPECT_EQ(lines[0]["fields"][1]["value"], "Tavrin");
  EXPECT_TRUE(lines[0]["fields"][1]["state"].is_null()) << "a state that could not be read";

  EXPECT_EQ(Keys(lines[1]),
            (std::vector<std::string>{"event", "hresult", "response", "package", "clsid", "messageType", "domain",
                                      "user", "passwordSha256", "passwordProtection", "standIns", "bytes"}));
  EXPECT_EQ(lines[1]["hresult"], "0x8000FFFF");
  EXPECT_EQ(lines[1]["response"], "CPGSR_NO_CREDENTIAL_NOT_FINISHED");
  for (const char* key : {"package", "clsid", "messageType", "domain", "user", "passwordSha256", "passwordProtection",
                          "standIns", "bytes"}) {
    EXPECT_TRUE(lines[1][key].is_null()) << key;
  }
}

TEST(JsonEvents, TextsThatAreNotUtf8StillMakeALine) {
  CapturedStream out;
  auto writer = MakeJsonEventWriter(out.get());
  TileView tile;
  FieldView field;
  field.value = WideString(1, static_cast<char16_t>(0xD800));  // a lone surrogate
  tile.fields = {field};
  writer->Tile(tile);
  EXPECT_EQ(out.Lines().size(), 1u);
}

std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char chunk[4096];
  for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, read);
  return text;
}

TEST(DisplayText, ASurrogatePairIsOneCodePointAndALoneHalfOneReplacement) {
  struct Case {
    WideString text;
    std::string utf8;
  };
  const Case cases[] = {
      {u"bob", "bob"},
      {u"b\u00F6b",
       "b\xC3\xB6"
       "b"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"b\U0001F600b",
       "b\xF0\x9F\x98\x80"
       "b"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {WideString(1, char16_t{0xD83D}) + u"b",
       "\xEF\xBF\xBD"
       "b"},                                                                         // a leading half alone
      {u"b" + WideString(1, char16_t{0xDE00}), "b\xEF\xBF\xBD"},                     // a trailing half alone
      {WideString{char16_t{0xDE00}, char16_t{0xD83D}}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // halves swapped
      {WideString{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayUtf8(c.text), c.utf8);
}

TEST(JsonEvents, AnEmojiInTheUserIsShownAsItself) {
  CapturedStream out;
  auto writer = MakeJsonEventWriter(out.get());
  SerializationView view;
  view.logon.user = u"b\U0001F600b";
  writer->Serialization(view);
  EXPECT_EQ(out.Lines().at(0)["user"], "b\U0001F600b");
}

TEST(HostEvents, TheReadyEventNamesEveryFaultPlayed) {
  FaultsView faults;
  faults.logonDelaySeconds = 5;
  faults.logonFails = LogonVerdict{static_cast<NTSTATUS>(0xC0000234U), 0, false};
  faults.storeUnusable = "/data/Tavrin Credentials";
  faults.limits = {{TestLimit::PairingSlots, 1}, {TestLimit::UnlocksBurst, 2}};
  CapturedStream json;
  MakeJsonEventWriter(json.get())->Ready("TESTPC", "/data", ServersView{}, faults);
  EXPECT_EQ(json.Lines().at(0)["faults"],
            nlohmann::ordered_json::parse(
                R"({"logonDelaySeconds":5,"logonFails":{"status":"0xC0000234","substatus":"0x00000000"},)"
                R"("storeUnusable":"/data/Tavrin Credentials","limits":{"pairing-slots":1,"unlocks":2}})"));
  CapturedStream readable;
  MakeReadableEventWriter(readable.get(), false)->Ready("TESTPC", "/data", ServersView{}, faults);
  const std::string text = Contents(readable.get());
  for (const char* line :
       {"Fault played: each logon takes 5 s",
        "Fault played: every logon fails: the account is "
        "locked out (0xC0000234/0x00000000).",
        "Fault played: the store is unusable: a file stands where the records folder belongs "
        "(/data/Tavrin Credentials).",
        "Fault played: the module's limit pairing-slots is 1.", "Fault played: the module's limit unlocks is 2."}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }

  CapturedStream none;
  MakeJsonEventWriter(none.get())->Ready("TESTPC", "/data", ServersView{}, FaultsView{});
  EXPECT_EQ(none.Lines().at(0)["faults"],
            nlohmann::ordered_json::parse(
                R"({"logonDelaySeconds":null,"logonFails":null,"storeUnusable":null,"limits":null})"));
}

SerializationView ReturnedCredential() {
  SerializationView view;
  view.result = S_OK;
  view.response = CPGSR_RETURN_CREDENTIAL_FINISHED;
  view.hasBuffer = true;
  view.logon.domain = u"CORP";
  view.logon.user = u"bob";
  view.logon.passwordSha256 = "b3a8deb9283b154ae3f5606a323d066d246e7440e2d8d4c9a87aa61b95183a26";
  view.logon.passwordLength = 6;
  return view;
}

LogonView FailedLogon() {
  LogonView logon;
  logon.user = "CORP\\bob";
  logon.verdict = {kStatusLogonFailure, kStatusWrongPassword, true};
  logon.reportResult = S_OK;
  logon.statusIcon = CPSI_ERROR;
  return logon;
}

TEST(ReadableEvents, ShowThePasswordsLengthAndTheFailedLogonInWords) {
  CapturedStream out;
  auto writer = MakeReadableEventWriter(out.get(), false);
  writer->Serialization(ReturnedCredential());
  writer->Logon(FailedLogon());
  const std::string text = Contents(out.get());
  EXPECT_NE(text.find("a password of 6 characters"), std::string::npos) << text;
  EXPECT_EQ(text.find("b3a8deb9"), std::string::npos) << "no part of the digest: " << text;
  EXPECT_NE(text.find("Logon failed for CORP\\bob: the Windows password is wrong (STATUS_LOGON_FAILURE 0xC000006D, "
                      "substatus STATUS_WRONG_PASSWORD 0xC000006A); told the tile through ReportResult (0x00000000)."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Logged on"), std::string::npos) << text;
  EXPECT_EQ(text.find("stand-in"), std::string::npos) << "the system protected it: " << text;
}

// Where the system has no password protection (Wine), the views say whose the protection was.
TEST(HostEvents, APasswordTheHostsStandInProtectedIsShownAsSuch) {
  SerializationView view = ReturnedCredential();
  view.logon.passwordProtection = PasswordProtection::HostStandIn;
  view.standIns = {"LsaLookupAuthenticationPackage", "CredIsProtectedW", "CredProtectW"};
  CapturedStream readable;
  MakeReadableEventWriter(readable.get(), false)->Serialization(view);
  const std::string text = Contents(readable.get());
  EXPECT_NE(text.find("a password of 6 characters protected by the host's stand-in for CredProtectW, which this "
                      "system lacks, not by Windows"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("The host stood in for LsaLookupAuthenticationPackage, CredIsProtectedW, CredProtectW, which "
                      "this system lacks"),
            std::string::npos)
      << text;
  CapturedStream json;
  MakeJsonEventWriter(json.get())->Serialization(view);
  const auto line = json.Lines().at(0);
  EXPECT_EQ(line["passwordProtection"], "host-stand-in");
  EXPECT_EQ(line["standIns"],
            nlohmann::ordered_json::parse(R"(["LsaLookupAuthenticationPackage","CredIsProtectedW","CredProtectW"])"));
}

// Outside the console session nothing is missing: the view says why no server runs, not that any failed.
TEST(ReadableEvents, ServersOffOutsideTheConsoleSessionAreNoProblem) {
  CapturedStream out;
  auto writer = MakeReadableEventWriter(out.get(), false);
  ServersView servers;
  servers.status.allSwitchedOff = true;
  servers.serversOff = "this process is not in the console session";
  writer->Ready("TESTPC", "/data", servers, FaultsView{});
  const std::string text = Contents(out.get());
  EXPECT_NE(text.find("TESTPC (data in /data): this process is not in the console session."), std::string::npos)
      << text;
  EXPECT_EQ(text.find("not all up"), std::string::npos) << text;
  EXPECT_EQ(text.find("Waiting for a phone"), std::string::npos) << text;
}

// With every server up, a replaced computer name and an unusable store are still said, in words.
TEST(ReadableEvents, TheNameAndTheStoreAreSaidWhileEveryServerListens) {
  CapturedStream out;
  auto writer = MakeReadableEventWriter(out.get(), false);
  ServersView servers;
  servers.status.tcp = servers.status.udp = true;
  servers.computerNameProblem =
      "the computer name PC-\u0141 has characters ...: discovery and Bluetooth send it as PC-?";
  servers.storeProblem = "no file can be made in the records folder /data/Tavrin Credentials";
  writer->Ready("TESTPC", "/data", servers, FaultsView{});
  const std::string text = Contents(out.get());
  EXPECT_NE(text.find("Note: the computer name PC-\u0141 has characters ...: discovery and Bluetooth send it as PC-?."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Every account command gets -2: no file can be made in the records folder /data/Tavrin "
                      "Credentials."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Waiting for a phone"), std::string::npos) << text;
}

TEST(JsonEvents, AFailedLogonCarriesItsStatusesAndTheTilesAnswer) {
  CapturedStream out;
  auto writer = MakeJsonEventWriter(out.get());
  writer->Serialization(ReturnedCredential());
  LogonView failed = FailedLogon();
  failed.statusText = u"Wrong";
  writer->Logon(failed);
  LogonView accepted;
  accepted.user = "CORP\\bob";
  accepted.verdict.checked = true;
  writer->Logon(accepted);

  const auto lines = out.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["passwordSha256"], "b3a8deb9283b154ae3f5606a323d066d246e7440e2d8d4c9a87aa61b95183a26");
  EXPECT_EQ(lines[1], nlohmann::ordered_json::parse(
                          R"({"event":"logon-failed","user":"CORP\\bob","status":"0xC000006D",)"
                          R"("substatus":"0xC000006A","reportResult":"0x00000000","statusText":"Wrong",)"
                          R"("statusIcon":"CPSI_ERROR"})"));
  EXPECT_EQ(lines[2], nlohmann::ordered_json::parse(R"({"event":"logon","user":"CORP\\bob","passwordChecked":true})"));
}

TEST(TileImage, ShadesFollowBrightnessAndColorUsesHalfBlocks) {
  // 8 by 8: the top half black, the bottom half white.
  TileImage image;
  image.width = 8;
  image.height = 8;
  image.rgb.assign(8 * 8 * 3, 0);
  std::fill(image.rgb.begin() + 8 * 4 * 3, image.rgb.end(), 255);

  const auto shades = RenderBlocks(image, 2, false);
  ASSERT_EQ(shades.size(), 1u) << "one line per two cells of height";
  EXPECT_EQ(shades[0], "\u2592\u2592") << "half black, half white: the middle shade";

  const auto colored = RenderBlocks(image, 2, true);
  ASSERT_EQ(colored.size(), 1u);
  EXPECT_NE(colored[0].find("\x1b[38;2;0;0;0m\x1b[48;2;255;255;255m\u2580"), std::string::npos);
  EXPECT_EQ(colored[0].substr(colored[0].size() - 4), "\x1b[0m");

  TileImage broken = image;
  broken.rgb.resize(10);
  EXPECT_TRUE(RenderBlocks(broken, 2, false).empty()) << "fewer pixels than the size says";
}

}  // namespace
}  // namespace tavrin::logonui
