#pragma once
#include <string>

#include "commands/command_codes.h"
#include "transport/communication_handler.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

namespace tavrin {

class PhoneAccounts;

// Serves one phone connection: pairing ('1'), the TLS start for a paired phone ('2') and one account
// command ('3'). Over TCP account commands need TLS with the pinned certificate; a Bluetooth
// session starts secure. What a command may do to the PC's state is the PhoneAccounts' to decide.
// The session is resumable: on a non-blocking channel Step runs while the peer's bytes are at hand
// and returns when it must wait for more, so no thread waits on a silent peer; on a blocking one it
// runs to the end.
class CCompManageCommHandler final : public CCommunicationHandler {
 public:
  // Borrowed, both: tlsContext is the TCP server's (null on Bluetooth); accounts does what the
  // commands ask (null: pairing and account commands are refused as by a host without store).
  CCompManageCommHandler(Socket s, TransportMode mode, SSL_CTX* tlsContext, PhoneAccounts* accounts);
  ~CCompManageCommHandler() override;

  enum class StepResult { WaitsForBytes, Done };
  // Goes on with the session until it needs bytes that have not arrived (a message, or the TLS
  // handshake's) or ends; after Done the connection may be closed.
  StepResult Step();
  // The whole session on a blocking channel.
  void Handle() override;
  bool IsSecure() override;
  // The peer's address text, which new pairings are counted by; empty (Bluetooth) when not given.
  void SetPeerAddress(std::string address) { peerAddress = std::move(address); }

 private:
  // Pairs the phone and sends the reply; Ok or ReplyNotSent.
  CommandCode Pair(const CommMessage& request);
  // Prepares the TLS connection that trusts exactly the certificate pinned under uuid: Ok or
  // TlsCannotStart.
  CommandCode StartTls(const std::string& uuid);
  enum class Handshake { Waiting, Failed, Proven };
  // Runs the handshake as far as the peer's bytes allow; once proven the channel is TLS.
  Handshake ContinueHandshake();
  // Reads and serves requests until one must wait or the session ends.
  StepResult ServeRequests();
  StepResult End();
  // Runs one account command and replies: Ok (sent), ReplyNotSent, or MissingField (no reply).
  CommandCode ExecuteAccountCommand(const CommMessage& request);
  CommandCode ReplyErrorCode(CommandCode code);  // Ok when sent, ReplyNotSent otherwise
  void Finish();
  // Frees the handshake under way, if any.
  void DropHandshake() noexcept;

  SSL* tls = nullptr;
  // The handshake under way, the certificate it must prove (its verify callback reads it) and uuid.
  SSL* handshaking = nullptr;
  X509* handshakePinned = nullptr;  // owned
  std::string handshakeUuid;
  bool ended = false;
  std::string sessionUuid;
  std::string peerAddress;
  SSL_CTX* tlsContext;
  PhoneAccounts* accounts;
};

}  // namespace tavrin
