#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "base/security_events.h"
#include "certificates/key_password.h"
#include "certificates/tls_identity.h"
#include "commands/command_session.h"
#include "logging/logger.h"
#include "logging/peer_lines.h"
#include "servers/connection_activity.h"
#include "servers/connection_deadlines.h"
#include "servers/connection_workers.h"
#include "servers/peer_admission.h"
#include "servers/retry_back_off.h"
#include "servers/server_group.h"
#include "servers/server_run.h"
#include "servers/waiting_stage.h"

namespace tavrin {

namespace {

constexpr char kCipherList[] = "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256";
// Named here rather than taken from the library's defaults, which a machine's configuration can
// change: X25519 is the quickest key exchange, the NIST curves are for phones without it.
constexpr char kGroupList[] = "X25519:P-256:P-384";
// For the module's RSA certificate and for the phone's certificate, RSA or ECDSA: no SHA-1.
constexpr char kSignatureAlgorithmList[] =
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:RSA+SHA256:RSA+SHA384:RSA+SHA512:"
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512";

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
  // Level 2 (112-bit security: RSA keys of 2048 bits and more, no SHA-1 signatures in the handshake)
  // whatever the library was built with. The PC's own self-signed SHA-1 certificate passes: a
  // self-signed certificate's signature is not judged. The phone's key is judged by the verify
  // callback, which has the last word on the phone's certificate.
  SSL_CTX_set_security_level(context.get(), 2);
  if (SSL_CTX_set_cipher_list(context.get(), kCipherList) != 1) {
    logger.Log("Failed to set SSL cipher list");
    return nullptr;
  }
  if (SSL_CTX_set1_groups_list(context.get(), kGroupList) != 1 ||
      SSL_CTX_set1_sigalgs_list(context.get(), kSignatureAlgorithmList) != 1) {
    logger.Log("Failed to set SSL groups or signature algorithms");
    return nullptr;
  }
  // The module's order of groups and ciphers wins over the phone's.
  SSL_CTX_set_options(context.get(), SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
  // A record's header and body in one read, and a flight's records too: the socket belongs to TLS
  // from the handshake on, so whatever is read ahead is TLS's own.
  SSL_CTX_set_read_ahead(context.get(), 1);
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

// One connection's command session, resumed by a worker whenever the peer's bytes are at hand.
class TcpSession final : public StagedWork {
 public:
  TcpSession(Socket connection, ConnectionDeadlines& deadlines, SSL_CTX* context, PhoneAccounts* accounts,
             const Logger& logger, std::uint32_t waitMilliseconds)
      : deadlines_(deadlines),
        connection_(connection),
        activity_(deadlines, connection),
        handler_(connection, TransportMode::Tcp, context, accounts) {
    handler_.SetLogger(logger);
    handler_.SetMessageWatch(&activity_);
    handler_.SetNonBlocking(waitMilliseconds);
    // New pairings are counted per source address too.
    handler_.SetPeerAddress(deadlines.PeerOf(connection));
  }
  Socket Connection() const noexcept override { return connection_; }
  bool Step() noexcept override {
    // A connection that gave way or missed a deadline may still hold a request in its socket (a
    // shut-down leaves received bytes readable); serving it would spend a worker for nobody.
    if (deadlines_.Ended(connection_)) return false;
    return handler_.Step() == CCompManageCommHandler::StepResult::WaitsForBytes;
  }

 private:
  ConnectionDeadlines& deadlines_;
  const Socket connection_;
  ConnectionActivity activity_;
  CCompManageCommHandler handler_;
};

// What the waiting stage accepts and serves the server's connections with.
class TcpSource final : public ConnectionSource {
 public:
  TcpSource(ServerRun& run, SSL_CTX* context, const Logger& logger, ConnectionDeadlines& deadlines,
            PeerLines& peerLines, PeerAdmission& admission) noexcept
      : run_(run),
        context_(context),
        logger_(logger),
        deadlines_(deadlines),
        peerLines_(peerLines),
        admission_(admission) {}

  Socket Listener() noexcept override { return run_.Running() ? run_.Sockets().tcpListen.Load() : kInvalidSocket; }

  Socket Accept() noexcept override {
    for (;;) {
      SocketAddress peer;
      const Socket accepted = AcceptConnection(run_.Sockets().tcpListen.Load(), &peer);
      if (accepted == kInvalidSocket) return kInvalidSocket;
      // A peer outside the allowed networks (or on loopback, unless allowed) is closed before a byte
      // is read or sent.
      if (!admission_.Admits(peer)) {
        SocketClose(accepted);
        continue;
      }
      const std::string peerText = SocketAddressText(peer);
      if (!deadlines_.MakeRoomFrom(peerText, kConnectionsPerPeer) || !SetNonBlocking(accepted, true)) {
        SocketClose(accepted);
        continue;
      }
      // No idle bound on the socket: it never blocks (a send that waits polls within the connection's
      // bound, CommChannel::WaitForSocket), and a socket option would not apply to it anyway.
      deadlines_.Watch(accepted, peerText);
      // Every held connection may give way to a newer one: none holds a worker while it waits.
      deadlines_.Served(accepted);
      run_.CountAccepted();
      peerLines_.Connected(peerText);
      return accepted;
    }
  }

  std::unique_ptr<StagedWork> Begin(Socket connection) noexcept override {
    return std::make_unique<TcpSession>(connection, deadlines_, context_, run_.Accounts(), logger_,
                                        run_.Timings().connectionMilliseconds);
  }

 private:
  ServerRun& run_;
  SSL_CTX* const context_;
  const Logger& logger_;
  ConnectionDeadlines& deadlines_;
  PeerLines& peerLines_;
  PeerAdmission& admission_;
};

// Opens the listening socket on port 4009 into its slot; on failure, what failed (the slot closed).
const char* OpenListener(SocketSlot& slot) {
  const Socket listener = CreateIpv4StreamSocket();
  slot.Store(listener);
  if (listener == kInvalidSocket) return "Invalid TCP Socket";
  if (!BindIpv4Any(listener, kServerPort)) {
    slot.Close();
    return "Could not bind TCP socket";
  }
  if (!ListenAtSystemMaximum(listener)) {
    slot.Close();
    return "TCP Socket listen error";
  }
  return nullptr;
}

// Opens the listener, trying again after a pause while it fails: the port may be held for a while
// (the previous LogonUI's connections closing, another process, a network not yet up). A streak of
// failures is logged at its first and when it ends. False when the servers stopped first.
bool OpenListenerWhenFree(ServerRun& run, const Logger& logger) {
  RetryBackOff backOff;
  while (run.Running()) {
    const char* failure = OpenListener(run.Sockets().tcpListen);
    if (failure == nullptr) {
      if (backOff.Failures() > 0)
        logger.Log("TCP socket listening after " + std::to_string(backOff.Failures()) + " failed attempts");
      ReportSecurityEvent(SecurityEvent::ServersStarted, {"TCP port 4009"});
      return true;
    }
    if (backOff.Failures() == 0) {
      logger.Log(std::string(failure) + "; trying again until it succeeds");
      ReportSecurityEvent(SecurityEvent::ServersNotStarted,
                          {"TCP port 4009", std::string(failure) + "; trying again until it succeeds"});
    }
    if (!run.PauseWhileRunning(backOff.Next())) break;
  }
  return false;
}

}  // namespace

std::uint32_t TcpServerThread(void* parameter) {
  const Logger logger("tcp", 2);
  auto* run = static_cast<ServerRun*>(parameter);
  if (run != nullptr) {
    ServerSockets& sockets = run->Sockets();
    std::shared_ptr<char> keyPassword;
    ContextPtr context = MakeServerContext(logger, keyPassword);
    if (!context) {
      ReportSecurityEvent(SecurityEvent::ServersNotStarted, {"TCP port 4009", "the PC's TLS identity is unusable"});
      return 1;
    }
    if (!OpenListenerWhenFree(*run, logger)) return 1;

    ConnectionDeadlines deadlines(run->Timings());
    PeerLines peerLines(logger);
    PeerAdmission admission(run->Settings(), logger);
    TcpSource source(*run, context.get(), logger, deadlines, peerLines, admission);
    WaitingStage stage(source, deadlines, run->Timings().heldConnections);
    ConnectionWorkers workers(stage);
    const bool opened = stage.Open();
    // The stop wakes the stage through it at once, rather than at the poll's backstop.
    if (opened) sockets.tcpWakeUp.Store(stage.WakeUpSocket());
    if (!opened || !ReportHandshakesTo(context.get(), deadlines) || !SetNonBlocking(sockets.tcpListen.Load(), true) ||
        !deadlines.Start() || !workers.Start(kConnectionWorkers)) {
      logger.Log("Could not start TCP workers");
      ReportSecurityEvent(SecurityEvent::ServersNotStarted, {"TCP port 4009", "its threads could not start"});
      stage.Stop();
      deadlines.Stop();
      workers.Stop();
      stage.CloseAll();
      sockets.tcpWakeUp.Store(kInvalidSocket);
      sockets.tcpListen.Close();
      return 1;
    }
    // This thread holds the connections while they wait for their peers; the workers serve them.
    stage.Run();
    // The port goes at once, for a provider made after this one, even while a worker finishes.
    sockets.tcpListen.Close();
    // Ends every connection a worker still serves, then waits for the workers, without a time
    // limit: they use what lives on this thread's stack, and none waits on a peer.
    deadlines.Stop();
    workers.Stop();
    stage.CloseAll();
    sockets.tcpWakeUp.Store(kInvalidSocket);
    context.reset();
    keyPassword.reset();
  }
  logger.Log("Returning from TCP thread");
  return 0;
}

}  // namespace tavrin
