#include <openssl/ssl.h>

#include <memory>

#include "certificates/key_password.h"
#include "certificates/tls_identity.h"
#include "commands/command_session.h"
#include "logging/logger.h"
#include "logging/peer_lines.h"
#include "servers/connection_activity.h"
#include "servers/connection_deadlines.h"
#include "servers/connection_workers.h"
#include "servers/peer_admission.h"
#include "servers/server_group.h"

namespace tavrin {

namespace {

constexpr char kCipherList[] = "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256";

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextFree>;

// The command server's TLS 1.2 context with the module's certificate and key. Null (after its log
// line) when any step fails.
ContextPtr MakeServerContext(const Logger& logger, std::shared_ptr<char>& keyPassword) {
  ContextPtr context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION) != 1) {
    logger.Log("Failed to allocate new SSL Ctx");
    return nullptr;
  }
  if (SSL_CTX_set_cipher_list(context.get(), kCipherList) != 1) {
    logger.Log("Failed to set SSL cipher list");
    return nullptr;
  }
  SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
  // Every handshake is a full one, so the phone's certificate is checked against the pinned one on
  // every connection (a resumed session would skip that). No tickets are issued and no session is
  // kept: a session a phone offers is declined and the handshake goes on in full.
  SSL_CTX_set_options(context.get(), SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_default_passwd_cb(context.get(), KeyPasswordCallback);
  keyPassword = ReadKeyPassword();
  if (!keyPassword) {
    logger.Log("Could not get SSL private key pass");
    return nullptr;
  }
  SSL_CTX_set_default_passwd_cb_userdata(context.get(), keyPassword.get());
  const std::string certificatePath = ToUtf8(CertificateFilePath());
  const std::string keyPath = ToUtf8(PrivateKeyFilePath());
  if (SSL_CTX_use_certificate_file(context.get(), certificatePath.c_str(), SSL_FILETYPE_PEM) <= 0) {
    logger.Log("SSL Use certificate file failed");
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(context.get(), keyPath.c_str(), SSL_FILETYPE_PEM) <= 0) {
    logger.Log("SSL Use private key file failed");
    return nullptr;
  }
  if (SSL_CTX_check_private_key(context.get()) != 1) {
    logger.Log("SSL Check private key failed");
    return nullptr;
  }
  return context;
}

// The context's slot for the server's deadlines, which its handshakes report to.
int DeadlinesIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The handshake's start and successful end, for its connection's deadline. The verify callback
// fails a handshake whose peer is not pinned, so one that is done has proved a pinned certificate.
void ReportHandshake(const SSL* ssl, int where, int) {
  auto* deadlines = static_cast<ConnectionDeadlines*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), DeadlinesIndex()));
  const int fd = SSL_get_fd(ssl);
  if (deadlines == nullptr || fd < 0) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0) deadlines->HandshakeStarted(static_cast<Socket>(fd));
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) deadlines->HandshakeDone(static_cast<Socket>(fd));
}

bool ReportHandshakesTo(SSL_CTX* context, ConnectionDeadlines& deadlines) {
  if (DeadlinesIndex() < 0 || SSL_CTX_set_ex_data(context, DeadlinesIndex(), &deadlines) != 1) return false;
  SSL_CTX_set_info_callback(context, ReportHandshake);
  return true;
}

// What the server's threads accept and serve their connections with.
struct TcpServing {
  ServerGroup* group;
  SSL_CTX* context;
  const Logger* logger;
  ConnectionDeadlines* deadlines;
  PeerLines* peerLines;
  PeerAdmission* admission;
};

// Whether the accepted peer may stay: one outside the allowed networks (or on loopback, unless
// allowed) is closed before a byte is read or sent.
bool AdmitAcceptedPeer(const TcpServing& with, Socket accepted, const SocketAddress& peer) {
  if (with.admission->Admits(peer)) return true;
  SocketClose(accepted);
  return false;
}

bool AcceptTcpConnection(void* serving, Socket& connection) {
  const auto& with = *static_cast<const TcpServing*>(serving);
  if (!with.group->Running()) return false;
  SocketAddress peer;
  const Socket accepted = AcceptConnection(with.group->Sockets().tcpListen.Load(), &peer);
  if (accepted == kInvalidSocket) return true;
  if (!AdmitAcceptedPeer(with, accepted, peer)) return true;
  const std::string peerText = SocketAddressText(peer);
  if (!with.deadlines->MakeRoomFrom(peerText, kConnectionsPerPeer)) {
    SocketClose(accepted);
    return true;
  }
  // Each receive and send is bounded as the whole connection is, should the deadline thread lag.
  SetIdleTimeout(accepted, with.group->Timings().connectionMilliseconds);
  with.deadlines->Watch(accepted, peerText);
  with.group->CountAccepted();
  with.peerLines->Connected(peerText);
  connection = accepted;
  return true;
}

void ServeTcpConnection(void* serving, Socket connection) {
  const auto& with = *static_cast<const TcpServing*>(serving);
  ConnectionActivity activity(*with.deadlines, connection);
  auto handler =
      std::make_unique<CCompManageCommHandler>(connection, TransportMode::Tcp, with.context, with.group->Accounts());
  handler->SetLogger(*with.logger);
  handler->SetMessageWatch(&activity);
  handler->SetPeerAddress(with.deadlines->PeerOf(connection));
  handler->Handle();
}

// Opens the listening socket on port 4009 into its slot; false (after its log line) on failure.
bool OpenListener(const Logger& logger, SocketSlot& slot) {
  const Socket listener = CreateIpv4StreamSocket();
  slot.Store(listener);
  if (listener == kInvalidSocket) {
    logger.Log("Invalid TCP Socket");
    return false;
  }
  if (!BindIpv4Any(listener, kServerPort)) {
    logger.Log("Could not bind TCP socket");
    slot.Close();
    return false;
  }
  if (!ListenAtSystemMaximum(listener)) {
    logger.Log("TCP Socket listen error");
    slot.Close();
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t TcpServerThread(void* parameter) {
  const Logger logger("tcp", 2);
  auto* group = static_cast<ServerGroup*>(parameter);
  if (group != nullptr) {
    ServerSockets& sockets = group->Sockets();
    std::shared_ptr<char> keyPassword;
    ContextPtr context = MakeServerContext(logger, keyPassword);
    if (!context || !OpenListener(logger, sockets.tcpListen)) return 1;

    const ServerTimings& timings = group->Timings();
    ConnectionDeadlines deadlines(timings);
    PeerLines peerLines(logger);
    PeerAdmission admission(group->Settings(), logger);
    TcpServing serving{group, context.get(), &logger, &deadlines, &peerLines, &admission};
    ConnectionWorkers workers(deadlines, timings, AcceptTcpConnection, ServeTcpConnection, &serving);
    if (!ReportHandshakesTo(context.get(), deadlines) || !deadlines.Start() || !workers.Start(kConnectionWorkers)) {
      logger.Log("Could not start TCP workers");
      // The threads that started wait in accept.
      sockets.tcpListen.Interrupt();
      workers.Stop();
      sockets.tcpListen.Close();
      return 1;
    }
    // The workers accept and serve; this thread waits for the stop and then ends what they serve.
    workers.WaitForStop();
    workers.Stop();
    sockets.tcpListen.Close();
    context.reset();
    keyPassword.reset();
  }
  logger.Log("Returning from TCP thread");
  return 0;
}

}  // namespace tavrin
