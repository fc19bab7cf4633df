#include <cstring>
#include <optional>
#include <string>

#include "base/qualified_name.h"
#include "certificates/device_certificates.h"
#include "commands/command_codes.h"
#include "commands/command_session.h"
#include "handoff/account_hand_off.h"
#include "logging/logger.h"
#include "platform/utf16le.h"
#include "store/credential_store.h"

namespace tavrin {

namespace {

ByteView FieldBytes(const CommMessage& request, const char* name) {
  const auto found = request.find(name);
  if (found == request.end() || !found->second.data || found->second.length <= 0) return {};
  return ByteView(found->second.data.get(), static_cast<std::size_t>(found->second.length));
}

bool Has(const CommMessage& request, const char* name) { return request.count(name) != 0; }

// The fields each sub-command needs. "authKey" must carry a whole key: a shorter one cannot serve
// and is refused like a missing field.
bool HasRequiredFields(unsigned char subCommand, const CommMessage& request) {
  const auto key = request.find("authKey");
  if (key == request.end() || key->second.length < kAuthKeyLength || !key->second.data) return false;
  switch (subCommand) {
    case '3':
      return Has(request, "newAccount") && Has(request, "password");
    case '4':
      return Has(request, "account") && (Has(request, "password") || Has(request, "newAccount"));
    case '5':
    case '6':
      return Has(request, "account");
    case '7':
      return Has(request, "uuid");
    default:
      return true;
  }
}

// The password as the tile needs it: UTF-16 units without the terminator LookUpPassword adds.
SecretWideText PasswordText(const SecretBytes& stored) {
  const std::size_t units = stored.size() / 2;
  SecretWideText password(units > 0 ? units - 1 : 0);
  DecodeUtf16Le(stored.data(), password.size(), password.data());
  return password;
}

// Whether the hand-off admitted an unlock; a refusal is logged, never with the password.
bool Admitted(const Logger& log, const UnlockVerdict& verdict) {
  switch (verdict.admission) {
    case UnlockAdmission::Admitted:
      return true;
    case UnlockAdmission::AnotherInProgress:
      log.Log("Unlock refused: another unlock is not yet logged on");
      return false;
    case UnlockAdmission::BackingOff:
      log.Log("Unlock refused: the account's last logon failed; it may be unlocked again in " +
              std::to_string(verdict.waitLeft.count()) + " s");
      return false;
  }
  return false;
}

}  // namespace

int CCompManageCommHandler::ExecuteAccountCommand(const CommMessage& request) {
  unsigned char subCommand = 0;
  if (!CommandByte(request, "compMngCommand", subCommand)) return kMissingField;
  if (!HasRequiredFields(subCommand, request)) return kMissingField;
  SecretBytes key(request.at("authKey").data.get(), kAuthKeyLength);
  const RecordKey recordKey(key.data(), kAuthKeyLength);

  if (store == nullptr) return ReplyErrorCode(kBadUuidOrNoStore);

  const Logger& log = GetLogger();
  bool succeeded = false;
  std::optional<HandedOverAccount> released;
  switch (subCommand) {
    case '2': {
      SecretBytes text;
      succeeded = store->FindRecord(log, recordKey, text);
      break;
    }
    case '3':
      succeeded = store->AddAccount(log, recordKey, FieldBytes(request, "newAccount"), FieldBytes(request, "password"));
      break;
    case '4':
      succeeded = store->ChangeAccount(log, recordKey, FieldBytes(request, "account"),
                                       FieldBytes(request, "newAccount"), FieldBytes(request, "password"));
      break;
    case '5':
      succeeded = store->RemoveAccount(log, recordKey, FieldBytes(request, "account"));
      break;
    case '6': {
      SecretBytes text;
      SecretBytes password;
      const ByteView account = FieldBytes(request, "account");
      succeeded = store->FindRecord(log, recordKey, text) && LookUpPassword(std::move(text), account, password);
      if (succeeded) {
        const WideString name = DecodeUtf16Le(account);
        const QualifiedName parts = SplitQualifiedName(name);
        // Each hand-off is a logon attempt against the account: one at a time, and none while the
        // account waits after a failed logon. A refused unlock is answered as an unknown account is.
        if (handOff != nullptr && !Admitted(log, handOff->Admit(WideString(parts.userName)))) {
          succeeded = false;
          break;
        }
        HandedOverAccount unlocked;
        unlocked.userName = WideString(parts.userName);
        if (parts.domain) unlocked.domain = WideString(*parts.domain);
        unlocked.password = PasswordText(password);
        released = std::move(unlocked);
      }
      break;
    }
    case '7': {
      succeeded = store->DeleteRecord(log, recordKey);
      std::string uuid;
      // Over TLS a phone may unpair only the uuid that authenticated its connection. Bluetooth
      // proves no uuid at all: there the record goes and every device folder stays.
      const TransportMode mode = channel.Mode();
      if (succeeded && mode != TransportMode::Bluetooth && request.at("uuid").GetString(uuid) &&
          (mode != TransportMode::Tls || uuid == sessionUuid)) {
        RemoveDeviceFolder(uuid);
      }
      break;
    }
    default:
      break;
  }
  const int result = ReplyErrorCode(succeeded ? kCommandOk : kAccountCommandFailed);
  if (released && handOff != nullptr) handOff->Offer(std::move(*released));
  return result;
}

}  // namespace tavrin
