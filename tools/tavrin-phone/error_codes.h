#pragma once
#include <cstdint>
#include <string>

#include "commands/command_codes.h"

namespace tavrin::phone {

// What an errorCode from the PC means, in a phone user's words.
inline std::string ErrorCodeMeaning(std::int32_t code) {
  switch (code) {
    case kCommandOk:
      return "success";
    case kBadUuidOrNoStore:
      return "bad uuid, or the PC has no credential store";
    case kMissingField:
      return "a required field is missing";
    case kUnknownCommand:
      return "unknown command";
    case kNoCommand:
      return "the request has no command";
    case kUnusableField:
      return "a field is empty or not text";
    case kCertificateRefused:
      return "the PC refused this phone's certificate (another certificate is pinned for this uuid)";
    case kOwnCertificateUnreadable:
      return "the PC cannot read its own certificate";
    case kAccountCommandFailed:
      return "the account command failed (wrong key, unknown or duplicate account, or storage error)";
    case kNotSecure:
      return "account commands need a secure connection";
    default:
      return "unknown error";
  }
}

}  // namespace tavrin::phone
