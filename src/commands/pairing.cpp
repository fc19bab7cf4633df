#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "certificates/certificate_files.h"
#include "certificates/device_certificates.h"
#include "certificates/tls_identity.h"
#include "commands/command_codes.h"
#include "commands/command_session.h"
#include "logging/logger.h"
#include "platform/uuid.h"

namespace tavrin {

namespace {

// 0 when the field is present and readable as text, else the code for a missing or unreadable one.
int ReadTextField(const CommMessage& request, const char* name, std::string& out) {
  const auto found = request.find(name);
  if (found == request.end()) return kMissingField;
  return found->second.GetString(out) ? kCommandOk : kUnusableField;
}

// A phone's certificate carries no secret; an encrypted PEM is refused instead of letting OpenSSL
// ask for a pass phrase on a console.
int RefusePassPhrase(char*, int, int, void*) { return -1; }

X509* ParsePemCertificate(const std::string& text) {
  BIO* memory = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (memory == nullptr) return nullptr;
  X509* certificate = PEM_read_bio_X509(memory, nullptr, RefusePassPhrase, nullptr);
  BIO_free(memory);
  return certificate;
}

}  // namespace

int PairDevice(const CommMessage& request) {
  if (request.count("uuid") == 0 || request.count("certificate") == 0) return kMissingField;
  std::string uuid;
  if (ReadTextField(request, "uuid", uuid) != kCommandOk) return kUnusableField;
  if (uuid.size() != kUuidTextLength) return kBadUuidOrNoStore;
  std::string pem;
  if (ReadTextField(request, "certificate", pem) != kCommandOk) return kUnusableField;

  X509* certificate = ParsePemCertificate(pem);
  if (certificate == nullptr) LogMain("Failed to parse certificate from string!");
  const PinResult result = PinDeviceCertificate(uuid, certificate, ProcessPairingGate());
  X509_free(certificate);
  switch (result) {
    case PinResult::Matched:
    case PinResult::Pinned:
      return kCommandOk;
    case PinResult::OverLimit:
      return kPairingLimitReached;
    case PinResult::Refused:
      break;
  }
  return kCertificateRefused;
}

int CCompManageCommHandler::SendPairingReply(int result) {
  ClearOutgoing();
  int code = result;
  if (result == kCommandOk) {
    const std::string own = ReadCertificateText(CertificateFilePath());
    if (own.empty()) {
      code = kOwnCertificateUnreadable;
    } else {
      AddStringField("certificate", own);
    }
  }
  AddIntField("errorCode", code);
  return SendMessage(nullptr) ? kCommandOk : kReplyNotSent;
}

int GetPairedCertificatePath(const CommMessage& request, WideString& path) {
  std::string uuid;
  const int result = ReadTextField(request, "uuid", uuid);
  if (result != kCommandOk) return result;
  path = DeviceCertificatePath(uuid);
  return kCommandOk;
}

}  // namespace tavrin
