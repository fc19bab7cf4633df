#include <array>

#include "accounts/phone_accounts.h"
#include "base/secret_bytes.h"
#include "commands/command_fields.h"
#include "commands/command_session.h"

namespace tavrin {

namespace {

// One account command as its handler sees it.
struct AccountRequest {
  PhoneAccounts& accounts;
  const Logger& log;
  const CommMessage& fields;
  PhoneKey key;
  const std::string& provenUuid;  // the uuid the TLS handshake proved; empty when none was
  AdmittedUnlock& unlock;

  PhoneText Field(const char* name) const { return FieldBytes(fields, name); }
};

// A field a sub-command needs: present under name, or under orName when that is given.
struct RequiredField {
  const char* name = nullptr;
  const char* orName = nullptr;
};

struct AccountCommand {
  unsigned char code;
  std::array<RequiredField, 2> required;  // unused places have no name
  AccountResult (*run)(const AccountRequest& request);
};

constexpr AccountCommand kAccountCommands[] = {
    {'2', {}, [](const AccountRequest& r) { return r.accounts.Check(r.log, r.key); }},
    {'3',
     {{{"newAccount"}, {"password"}}},
     [](const AccountRequest& r) {
       return r.accounts.Register(r.log, r.key, r.Field("newAccount"), r.Field("password"), r.provenUuid);
     }},
    {'4',
     {{{"account"}, {"password", "newAccount"}}},
     [](const AccountRequest& r) {
       return r.accounts.Change(r.log, r.key, r.Field("account"), r.Field("newAccount"), r.Field("password"));
     }},
    {'5', {{{"account"}}}, [](const AccountRequest& r) { return r.accounts.Remove(r.log, r.key, r.Field("account")); }},
    {'6',
     {{{"account"}}},
     [](const AccountRequest& r) {
       return r.accounts.Unlock(r.log, r.key, r.Field("account"), r.unlock, r.provenUuid);
     }},
    {'7',
     {{{"uuid"}}},
     [](const AccountRequest& r) {
       std::string uuid;
       if (!r.fields.at("uuid").GetString(uuid)) uuid.clear();
       return r.accounts.Unpair(r.log, r.key, uuid, r.provenUuid);
     }},
};

bool Has(const CommMessage& request, const char* name) { return name != nullptr && request.count(name) != 0; }

// "authKey" must carry a whole key: a shorter one cannot serve and is refused like a missing field.
// A sub-command not in the table needs only the key, and fails.
bool HasRequiredFields(const AccountCommand* command, const CommMessage& request) {
  const auto key = request.find("authKey");
  if (key == request.end() || key->second.length < kAuthKeyLength || !key->second.data) return false;
  if (command == nullptr) return true;
  for (const RequiredField& field : command->required) {
    if (field.name != nullptr && !Has(request, field.name) && !Has(request, field.orName)) return false;
  }
  return true;
}

const AccountCommand* FindAccountCommand(unsigned char code) {
  for (const AccountCommand& command : kAccountCommands) {
    if (command.code == code) return &command;
  }
  return nullptr;
}

CommandCode AccountCode(AccountResult result) {
  switch (result) {
    case AccountResult::Done:
      return CommandCode::Ok;
    case AccountResult::NoStore:
      return CommandCode::BadUuidOrNoStore;
    case AccountResult::Failed:
    case AccountResult::NotAdmitted:
      break;
  }
  // A refused unlock is answered as an unknown account is.
  return CommandCode::AccountCommandFailed;
}

}  // namespace

CommandCode CCompManageCommHandler::ExecuteAccountCommand(const CommMessage& request) {
  unsigned char subCommand = 0;
  if (!CommandByte(request, "compMngCommand", subCommand)) return CommandCode::MissingField;
  const AccountCommand* command = FindAccountCommand(subCommand);
  if (!HasRequiredFields(command, request)) return CommandCode::MissingField;
  if (accounts == nullptr || !accounts->HasStore()) return ReplyErrorCode(CommandCode::BadUuidOrNoStore);

  const SecretBytes key(request.at("authKey").data.get(), kAuthKeyLength);
  // Over TLS a phone may unpair only the uuid that authenticated its connection. Bluetooth proves no
  // uuid at all: there the record goes and every device folder stays.
  const std::string provenUuid = Mode() == TransportMode::Tls ? sessionUuid : std::string();
  AdmittedUnlock unlock;
  const AccountRequest asked{*accounts, GetLogger(), request, PhoneKey(key.data(), kAuthKeyLength), provenUuid, unlock};
  const AccountResult result = command != nullptr ? command->run(asked) : AccountResult::Failed;
  const CommandCode replied = ReplyErrorCode(AccountCode(result));
  // The session ends with this command: the phone may connect again before the unlock is handed over.
  Channel().ReportSessionEnding();
  unlock.HandOver(peerAddress);
  return replied;
}

}  // namespace tavrin
