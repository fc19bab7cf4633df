#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/test_limits.h"

namespace tavrin::logonui {

// One --limit NAME=N: a module limit made smaller, so that its refusal comes within seconds.
struct LimitOption {
  TestLimit limit = TestLimit::PairingSlots;
  std::uint32_t value = 0;
};

// NAME is one of pairing-slots, pairings-per-minute, pairings-per-source, accounts-per-key,
// records, record-keys-per-phone, registers, unlocks; N from 1 to the module's built-in value.
// False with error (naming every limit) for anything else.
bool ParseLimitOption(const std::string& assignment, LimitOption& out, std::string& error);

// The limit's option name ("pairing-slots").
std::string_view LimitOptionName(TestLimit limit);

}  // namespace tavrin::logonui
