#include "commands/command_session.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "accounts/phone_accounts.h"
#include "commands/command_fields.h"

namespace tavrin {

namespace {

// Every refusal of the phone's certificate reaches the phone as the same alert, unknown_ca, whether
// the uuid has no pinned certificate, another one, or one whose key is refused now: a stranger
// cannot tell which uuids are pinned.
constexpr int kNotPinnedHere = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;

// The phone must present exactly the pinned certificate as its own (depth 0), and its key must be
// one the PC accepts today. A certificate that the pinned one merely signed, or another phone's,
// fails the handshake. The chain's own verdict is not asked: dates, signatures and the level's key
// checks are this check's business.
int VerifyPinnedPeer(int /*preverified*/, X509_STORE_CTX* context) {
  if (X509_STORE_CTX_get_error_depth(context) != 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* pinned = ssl == nullptr ? nullptr : static_cast<const X509*>(SSL_get_app_data(ssl));
  const X509* presented = X509_STORE_CTX_get_current_cert(context);
  if (pinned != nullptr && presented != nullptr && X509_cmp(presented, pinned) == 0 &&
      PhoneAccounts::AcceptsPhoneKey(presented)) {
    return 1;
  }
  X509_STORE_CTX_set_error(context, kNotPinnedHere);
  return 0;
}

// Trust for one handshake only, on this connection object, never on the shared context: the store
// holds the pinned certificate (none when the uuid has none: the handshake then fails as for a
// wrong certificate). The certificate request names no authority, so it does not tell a stranger
// what is pinned.
bool TrustOnlyPinned(SSL* ssl, X509* pinned) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return false;
  if ((pinned != nullptr && X509_STORE_add_cert(store, pinned) != 1) || SSL_set1_verify_cert_store(ssl, store) != 1) {
    X509_STORE_free(store);
    return false;
  }
  X509_STORE_free(store);  // the connection holds its own reference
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
  // Without a pinned certificate the handshake still runs, and fails as it does for a wrong one.
  PeerCertificate pinned = accounts->PinnedCertificate(GetLogger(), uuid);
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
  const bool pinnedPeer =
      presented != nullptr && handshakePinned != nullptr && X509_cmp(presented, handshakePinned) == 0;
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
