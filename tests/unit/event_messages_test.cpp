// The message file holds a text for every event the module writes, with a place for each of the
// event's strings: an event whose text is missing shows in Event Viewer as "description not found",
// and a string without its %n is never shown.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/security_events.h"

namespace tavrin {
namespace {

// Each message's text by its MessageId.
std::map<unsigned, std::string> ReadMessages(const char* path) {
  std::ifstream file(path);
  std::map<unsigned, std::string> messages;
  std::string line;
  unsigned id = 0;
  bool inText = false;
  while (std::getline(file, line)) {
    if (inText) {
      if (line == ".") {
        inText = false;
      } else {
        messages[id] += line;
      }
    } else if (line.rfind("MessageId=", 0) == 0) {
      id = static_cast<unsigned>(std::stoul(line.substr(10)));
    } else if (line.rfind("Language=", 0) == 0) {
      inText = true;
      messages[id];
    }
  }
  return messages;
}

struct EventStrings {
  SecurityEvent event;
  int strings;
};

constexpr EventStrings kEvents[] = {
    {SecurityEvent::PhonePaired, 3},      {SecurityEvent::PairingRefused, 2},    {SecurityEvent::PhoneUnpaired, 1},
    {SecurityEvent::UnlockHandedOver, 3}, {SecurityEvent::LogonSucceeded, 2},    {SecurityEvent::LogonFailed, 3},
    {SecurityEvent::BackOffStarted, 2},   {SecurityEvent::LimitReached, 2},      {SecurityEvent::SettingRejected, 2},
    {SecurityEvent::ServersStarted, 1},   {SecurityEvent::ServersNotStarted, 2}, {SecurityEvent::EventsLeftOut, 1},
};

TEST(EventMessages, EveryEventHasItsTextWithAPlaceForEachString) {
  const std::map<unsigned, std::string> messages = ReadMessages(TAVRIN_EVENT_MESSAGES);
  ASSERT_EQ(messages.size(), std::size(kEvents)) << "a message without an event, or an event without its message";
  for (const EventStrings& e : kEvents) {
    const auto id = static_cast<unsigned>(e.event);
    const auto found = messages.find(id);
    ASSERT_NE(found, messages.end()) << id;
    for (int n = 1; n <= e.strings + 1; ++n) {
      const bool placed = found->second.find("%" + std::to_string(n)) != std::string::npos;
      EXPECT_EQ(placed, n <= e.strings) << "event " << id << " %" << n << ": " << found->second;
    }
  }
}

}  // namespace
}  // namespace tavrin
