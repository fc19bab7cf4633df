// Settings only tests change, held once for the whole process.
#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/posix/standin/standin.h"

namespace tavrin::standin {

namespace {
std::atomic<std::uint32_t> peerIdleTimeout{0};
std::atomic<bool> consoleSession{true};
std::mutex unboundedPhoneLock;
std::string unboundedPhone;
std::array<std::atomic<std::uint32_t>, kTestLimitCount> limits{};

std::size_t IndexOf(TestLimit limit) { return static_cast<std::size_t>(limit); }
}  // namespace

std::uint32_t PeerIdleTimeoutSetting() { return peerIdleTimeout.load(); }

void SetPeerIdleTimeoutSetting(std::uint32_t milliseconds) { peerIdleTimeout.store(milliseconds); }

std::string UnboundedPhoneSetting() {
  const std::lock_guard<std::mutex> guard(unboundedPhoneLock);
  return unboundedPhone;
}

void SetUnboundedPhoneSetting(const std::string& uuid) {
  const std::lock_guard<std::mutex> guard(unboundedPhoneLock);
  unboundedPhone = uuid;
}

bool ConsoleSessionSetting() { return consoleSession.load(); }

void SetConsoleSessionSetting(bool inConsoleSession) { consoleSession.store(inConsoleSession); }

std::uint32_t LimitSetting(TestLimit limit) {
  return IndexOf(limit) < limits.size() ? limits[IndexOf(limit)].load() : 0;
}

void SetLimitSetting(TestLimit limit, std::uint32_t value) {
  if (IndexOf(limit) < limits.size()) limits[IndexOf(limit)].store(value);
}

}  // namespace tavrin::standin
