#pragma once
#include <string>

#include "commands/command_codes.h"
#include "transport/communication_handler.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tavrin {

class PhoneAccounts;

// Serves one phone connection: pairing ('1'), the TLS start for a paired phone ('2') and one account
// command ('3'). Over TCP account commands need TLS with the pinned certificate; a Bluetooth
// session starts secure. What a command may do to the PC's state is the PhoneAccounts' to decide.
class CCompManageCommHandler final : public CCommunicationHandler {
 public:
  // Borrowed, both: tlsContext is the TCP server's (null on Bluetooth); accounts does what the
  // commands ask (null: pairing and account commands are refused as by a host without store).
  CCompManageCommHandler(Socket s, TransportMode mode, SSL_CTX* tlsContext, PhoneAccounts* accounts);
  ~CCompManageCommHandler() override;

  void Handle() override;
  bool IsSecure() override;
  // The peer's address text, which new pairings are counted by; empty (Bluetooth) when not given.
  void SetPeerAddress(std::string address) { peerAddress = std::move(address); }

 private:
  // Pairs the phone and sends the reply; Ok or ReplyNotSent.
  CommandCode Pair(const CommMessage& request);
  // Raises the connection to TLS trusting exactly the certificate pinned under uuid: Ok,
  // TlsCannotStart or TlsHandshakeFailed.
  CommandCode StartTls(const std::string& uuid);
  // Runs one account command and replies: Ok (sent), ReplyNotSent, or MissingField (no reply).
  CommandCode ExecuteAccountCommand(const CommMessage& request);
  CommandCode ReplyErrorCode(CommandCode code);  // Ok when sent, ReplyNotSent otherwise
  void Finish();

  SSL* tls = nullptr;
  std::string sessionUuid;
  std::string peerAddress;
  SSL_CTX* tlsContext;
  PhoneAccounts* accounts;
};

}  // namespace tavrin
