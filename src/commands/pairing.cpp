#include "accounts/phone_accounts.h"
#include "commands/command_fields.h"
#include "commands/command_session.h"

namespace tavrin {

namespace {

CommandCode PairingCode(PairingResult result) {
  switch (result) {
    case PairingResult::Paired:
      return CommandCode::Ok;
    case PairingResult::BadUuid:
      return CommandCode::BadUuidOrNoStore;
    case PairingResult::LimitReached:
      return CommandCode::PairingLimitReached;
    case PairingResult::PairingClosed:
      return CommandCode::PairingClosed;
    case PairingResult::OwnCertificateUnreadable:
      return CommandCode::OwnCertificateUnreadable;
    case PairingResult::CertificateRefused:
      break;
  }
  return CommandCode::CertificateRefused;
}

// The reply's code and, once paired, the PC's own certificate.
CommandCode PairRequest(PhoneAccounts* accounts, const CommMessage& request, const std::string& peer,
                        std::string& ownCertificate) {
  if (request.count("uuid") == 0 || request.count("certificate") == 0) return CommandCode::MissingField;
  std::string uuid;
  if (ReadTextField(request, "uuid", uuid) != CommandCode::Ok) return CommandCode::UnusableField;
  if (!PhoneAccounts::IsPhoneUuid(uuid) || accounts == nullptr) return CommandCode::BadUuidOrNoStore;
  std::string pem;
  if (ReadTextField(request, "certificate", pem) != CommandCode::Ok) return CommandCode::UnusableField;
  Pairing pairing = accounts->Pair(uuid, pem, peer);
  ownCertificate = std::move(pairing.ownCertificate);
  return PairingCode(pairing.result);
}

}  // namespace

CommandCode CCompManageCommHandler::Pair(const CommMessage& request) {
  std::string ownCertificate;
  const CommandCode code = PairRequest(accounts, request, peerAddress, ownCertificate);
  ClearOutgoing();
  if (code == CommandCode::Ok) AddStringField("certificate", ownCertificate);
  AddIntField("errorCode", WireValue(code));
  return SendMessage(nullptr) ? CommandCode::Ok : CommandCode::ReplyNotSent;
}

}  // namespace tavrin
