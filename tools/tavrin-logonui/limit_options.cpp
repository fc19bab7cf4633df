#include "limit_options.h"

#include <array>
#include <charconv>

#include "accounts/phone_rates.h"
#include "certificates/device_certificates.h"
#include "store/credential_store.h"

namespace tavrin::logonui {

namespace {

struct LimitEntry {
  std::string_view name;
  TestLimit limit;
  std::size_t builtIn;
};

const std::array<LimitEntry, kTestLimitCount>& Limits() {
  static const PhoneRateLimits rates;
  static const std::array<LimitEntry, kTestLimitCount> limits{{
      {"pairing-slots", TestLimit::PairingSlots, kMaxPinnedPhones},
      {"pairings-per-minute", TestLimit::PairingsPerMinute, kNewPairingsPerMinute},
      {"pairings-per-source", TestLimit::PairingsPerSource, kNewPairingsPerSourcePerMinute},
      {"accounts-per-key", TestLimit::AccountsPerKey, kMaxAccountsPerRecord},
      {"records", TestLimit::Records, kMaxRecords},
      {"record-keys-per-phone", TestLimit::RecordKeysPerPhone, kRecordKeysPerPhone},
      {"registers", TestLimit::RegistersBurst, static_cast<std::size_t>(rates.registers.burst)},
      {"unlocks", TestLimit::UnlocksBurst, static_cast<std::size_t>(rates.unlocks.burst)},
  }};
  return limits;
}

std::string Choices() {
  std::string text;
  for (const LimitEntry& entry : Limits()) {
    text += (text.empty() ? "" : ", ") + std::string(entry.name) + " (1 to " + std::to_string(entry.builtIn) + ")";
  }
  return text;
}

}  // namespace

bool ParseLimitOption(const std::string& assignment, LimitOption& out, std::string& error) {
  const std::size_t equals = assignment.find('=');
  const std::string_view name = std::string_view(assignment).substr(0, equals);
  const std::string_view number =
      equals == std::string::npos ? std::string_view() : std::string_view(assignment).substr(equals + 1);
  for (const LimitEntry& entry : Limits()) {
    if (entry.name != name) continue;
    std::uint32_t value = 0;
    const auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (failure == std::errc() && end == number.data() + number.size() && value >= 1 && value <= entry.builtIn) {
      out = {entry.limit, value};
      return true;
    }
    break;
  }
  error = "--limit wants NAME=N, one of " + Choices() + ": " + assignment;
  return false;
}

std::string_view LimitOptionName(TestLimit limit) {
  for (const LimitEntry& entry : Limits()) {
    if (entry.limit == limit) return entry.name;
  }
  return {};
}

}  // namespace tavrin::logonui
