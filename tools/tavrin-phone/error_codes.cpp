#include "error_codes.h"

#include "commands/command_codes.h"

namespace tavrin::phone {

namespace {

std::string AccountCommandFailed(const std::string& command) {
  if (command == "register") {
    return "the PC refused to store the account: it is already registered for this phone (use `change` to give it "
           "a new password), the name holds a control character or has an empty part (\"CORP\\\" or \"bob@\"), "
           "the password holds U+0000, or the PC could not store it (it keeps at most 256 records and 100 accounts "
           "per phone key)";
  }
  if (command == "check") return "the PC holds no account for this phone yet: `register` one";
  if (command == "unlock") {
    return "the PC did not unlock: no such account is registered for this phone (`register` it), the phone's "
           "authKey does not open the PC's record (unpair and pair again), or the PC refused the unlock for now "
           "(another unlock still waits for its logon, or this account's last logon failed and it waits a while: "
           "try again later)";
  }
  if (command == "change") {
    return "no such account is registered for this phone (see `check`, or `register` it), the new name is "
           "registered already, the new name is no account name or the new password holds U+0000, or the phone's "
           "authKey does not open the PC's record (unpair and pair again)";
  }
  if (command == "remove") {
    return "no such account is registered for this phone (see `check`, or `register` it), or the phone's authKey "
           "does not open the PC's record (unpair and pair again)";
  }
  if (command == "unpair") return "the PC holds no record of this phone: nothing to remove";
  return "the account command failed (wrong key, unknown or duplicate account, or storage error)";
}

}  // namespace

std::string ErrorCodeMeaning(std::int32_t code, const std::string& command) {
  switch (static_cast<CommandCode>(code)) {
    case CommandCode::Ok:
      return "success";
    case CommandCode::BadUuidOrNoStore:
      return "the PC has no credential store, or this phone's uuid is malformed: check the PC's Tavrin "
             "installation";
    case CommandCode::MissingField:
      return "a required field is missing from the request: a fault of this client, report it";
    case CommandCode::UnknownCommand:
      return "the PC does not know the command: update Tavrin on the PC or this client";
    case CommandCode::NoCommand:
      return "the request has no command: a fault of this client, report it";
    case CommandCode::UnusableField:
      return "a field is empty or not text: give a non-empty account name and password";
    case CommandCode::CertificateRefused:
      if (command == "pair") {
        return "the PC refused this phone's certificate: it has another certificate pinned for this phone's uuid "
               "(remove this phone on the PC, or unpair from the phone that holds it), or this phone's key is below "
               "its minimums, RSA 2048 or EC 256 bits (make a new key with `pair --new-key`)";
      }
      return "the PC refused this phone's certificate (another certificate is pinned for this uuid): pair again";
    case CommandCode::OwnCertificateUnreadable:
      return "the PC pins no new phone now: pairing is off, or open only after \"Pair a phone\" on its sign-in "
             "tile (for two minutes), or it took too many pairings lately, or it cannot use its own certificate: "
             "open pairing at the PC or try again later, else check the PC's Tavrin settings and installation";
    case CommandCode::AccountCommandFailed:
      return AccountCommandFailed(command);
    case CommandCode::NotSecure:
      return "account commands need a secure connection: a fault of this client, report it";
    default:
      return "an errorCode this client does not know: update it";
  }
}

}  // namespace tavrin::phone
