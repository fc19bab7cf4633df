#pragma once
#include <cstdint>
#include <string>

namespace tavrin::phone {

// What an errorCode from the PC means, in a phone user's words.
inline std::string ErrorCodeMeaning(std::int32_t code) {
  switch (code) {
    case 0: return "success";
    case -2: return "bad uuid, or the PC has no credential store";
    case 1001: return "a required field is missing";
    case 1002: return "unknown command";
    case 1004: return "the request has no command";
    case 1008: return "a field is empty or not text";
    case 1101: return "the PC refused this phone's certificate (another certificate is pinned for this uuid)";
    case 1102: return "the PC cannot read its own certificate";
    case 1301: return "the account command failed (wrong key, unknown or duplicate account, or storage error)";
    case 1303: return "account commands need a secure connection";
    default: return "unknown error";
  }
}

}  // namespace tavrin::phone
