#include "commands/command_session.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "accounts/phone_accounts.h"
#include "commands/command_fields.h"

namespace tavrin {

namespace {

// The phone must present exactly the pinned certificate as its own (depth 0). A certificate that
// the pinned one merely signed, or another phone's, fails the handshake.
int VerifyPinnedPeer(int /*preverified*/, X509_STORE_CTX* context) {
  if (X509_STORE_CTX_get_error_depth(context) != 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* pinned = ssl == nullptr ? nullptr : static_cast<const X509*>(SSL_get_app_data(ssl));
  const X509* presented = X509_STORE_CTX_get_current_cert(context);
  return pinned != nullptr && presented != nullptr && X509_cmp(presented, pinned) == 0 ? 1 : 0;
}

// Trust for one handshake only: a store and a CA list of the pinned certificate, on this connection
// object, never on the shared context.
bool TrustOnlyPinned(SSL* ssl, X509* pinned) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return false;
  if (X509_STORE_add_cert(store, pinned) != 1 || SSL_set1_verify_cert_store(ssl, store) != 1) {
    X509_STORE_free(store);
    return false;
  }
  X509_STORE_free(store);  // the connection holds its own reference
  STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
  X509_NAME* subject = names == nullptr ? nullptr : X509_NAME_dup(X509_get_subject_name(pinned));
  if (subject == nullptr || sk_X509_NAME_push(names, subject) == 0) {
    X509_NAME_free(subject);
    sk_X509_NAME_pop_free(names, X509_NAME_free);
    return false;
  }
  SSL_set_client_CA_list(ssl, names);
  SSL_set_app_data(ssl, pinned);
  SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, VerifyPinnedPeer);
  return true;
}

}  // namespace

CCompManageCommHandler::CCompManageCommHandler(Socket s, TransportMode mode, SSL_CTX* context,
                                               PhoneAccounts* phoneAccounts)
    : CCommunicationHandler(s, mode), tlsContext(context), accounts(phoneAccounts) {}

CCompManageCommHandler::~CCompManageCommHandler() { Finish(); }

bool CCompManageCommHandler::IsSecure() {
  if (Mode() == TransportMode::Tls) return tls != nullptr && Channel().Tls() != nullptr && Secured();
  return Mode() == TransportMode::Bluetooth && Secured();
}

CommandCode CCompManageCommHandler::ReplyErrorCode(CommandCode code) {
  ClearOutgoing();
  AddIntField("errorCode", WireValue(code));
  return SendMessage(nullptr) ? CommandCode::Ok : CommandCode::ReplyNotSent;
}

void CCompManageCommHandler::Handle() { Step(); }

CCompManageCommHandler::StepResult CCompManageCommHandler::Step() {
  if (ended) return StepResult::Done;
  if (handshaking != nullptr) {
    const Handshake handshake = ContinueHandshake();
    if (handshake == Handshake::Waiting) return StepResult::WaitsForBytes;
    if (handshake == Handshake::Failed) return End();
  }
  return ServeRequests();
}

CCompManageCommHandler::StepResult CCompManageCommHandler::ServeRequests() {
  for (;;) {
    const ReceiveCode received = ReceiveMessage(nullptr);
    if (received == ReceiveCode::Waiting) return StepResult::WaitsForBytes;
    if (received != ReceiveCode::Ok) return End();
    const CommMessage request = Incoming();  // copies share the value buffers
    ClearOutgoing();
    if (request.count("command") == 0) {
      ReplyErrorCode(CommandCode::NoCommand);
      return End();
    }
    unsigned char command = 0;
    if (!CommandByte(request, "command", command)) {
      ReplyErrorCode(CommandCode::UnusableField);
      return End();
    }
    if (command == '1') {
      if (Pair(request) != CommandCode::Ok) return End();
      // A secure session is the phone's own: it gets no more time between messages than for its first.
      if (IsSecure()) Channel().ReportNextMessageDue();
      continue;
    }
    if (command == '2') {
      // A connection is raised to TLS once; a second request under TLS is not a command it knows.
      if (Mode() == TransportMode::Tls) {
        ReplyErrorCode(CommandCode::UnknownCommand);
        return End();
      }
      std::string uuid;
      const CommandCode result = ReadTextField(request, "uuid", uuid);
      if (ReplyErrorCode(result) != CommandCode::Ok || result != CommandCode::Ok) return End();
      if (StartTls(uuid) != CommandCode::Ok) return End();
      const Handshake handshake = ContinueHandshake();
      if (handshake == Handshake::Waiting) return StepResult::WaitsForBytes;
      if (handshake == Handshake::Failed) return End();
      continue;
    }
    if (command == '3') {
      if (!IsSecure()) {
        ReplyErrorCode(CommandCode::NotSecure);
        return End();
      }
      ExecuteAccountCommand(request);
      return End();
    }
    ReplyErrorCode(CommandCode::UnknownCommand);
    return End();
  }
}

CCompManageCommHandler::StepResult CCompManageCommHandler::End() {
  Finish();
  ended = true;
  return StepResult::Done;
}

void CCompManageCommHandler::Finish() {
  // The channel stays in Tls mode without a connection, so nothing more can be read or written.
  Channel().SetTls(nullptr);
  Channel().SetMode(TransportMode::Tls);
  if (tls != nullptr) {
    SSL_free(tls);  // no close_notify: the connection is dropped, not closed politely
    tls = nullptr;
  }
  DropHandshake();
  ClearMessages();
}

void CCompManageCommHandler::DropHandshake() noexcept {
  if (handshaking != nullptr) SSL_free(handshaking);
  handshaking = nullptr;
  X509_free(handshakePinned);
  handshakePinned = nullptr;
}

CommandCode CCompManageCommHandler::StartTls(const std::string& uuid) {
  if (tlsContext == nullptr || accounts == nullptr) return CommandCode::TlsCannotStart;
  PeerCertificate pinned = accounts->PinnedCertificate(GetLogger(), uuid);
  if (!pinned) return CommandCode::TlsCannotStart;
  SSL* ssl = SSL_new(tlsContext);
  if (ssl == nullptr) return CommandCode::TlsCannotStart;
  if (!TrustOnlyPinned(ssl, pinned.get()) || SSL_set_fd(ssl, static_cast<int>(HandlerSocket())) != 1) {
    SSL_free(ssl);
    return CommandCode::TlsCannotStart;
  }
  handshaking = ssl;
  handshakePinned = pinned.release();
  handshakeUuid = uuid;
  return CommandCode::Ok;
}

CCompManageCommHandler::Handshake CCompManageCommHandler::ContinueHandshake() {
  SSL* ssl = handshaking;
  for (;;) {
    const int accepted = SSL_accept(ssl);
    if (accepted == 1) break;
    // On a blocking socket a would-block is the idle bound passing: the handshake failed.
    const int error = SSL_get_error(ssl, accepted);
    if (Channel().NonBlocking() && error == SSL_ERROR_WANT_READ) return Handshake::Waiting;
    if (Channel().NonBlocking() && error == SSL_ERROR_WANT_WRITE && Channel().WaitForSocket(kSocketWritable)) continue;
    DropHandshake();
    return Handshake::Failed;
  }
  X509* presented = SSL_get1_peer_certificate(ssl);
  const bool pinnedPeer = presented != nullptr && X509_cmp(presented, handshakePinned) == 0;
  X509_free(presented);
  SSL_set_app_data(ssl, nullptr);
  if (!pinnedPeer) {
    DropHandshake();
    return Handshake::Failed;
  }
  handshaking = nullptr;
  X509_free(handshakePinned);
  handshakePinned = nullptr;
  tls = ssl;
  MarkSecure();
  UseTls(ssl);
  sessionUuid = handshakeUuid;
  Channel().ReportSessionProven(sessionUuid);
  return Handshake::Proven;
}

}  // namespace tavrin
