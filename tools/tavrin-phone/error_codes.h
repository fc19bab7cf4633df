#pragma once
#include <cstdint>
#include <string>

namespace tavrin::phone {

// What an errorCode from the PC means, in a phone user's words, and what to do next for the
// command that got it (a command name as typed: pair, check, register, ...).
std::string ErrorCodeMeaning(std::int32_t code, const std::string& command);

}  // namespace tavrin::phone
