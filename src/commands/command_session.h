#pragma once
#include <string>

#include "platform/wide_text.h"
#include "transport/communication_handler.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tavrin {

class AccountHandOff;
class CredentialStore;

// Serves one phone connection: pairing ('1'), the TLS start for a paired phone ('2') and one account
// command ('3'). Over TCP account commands need TLS with the pinned certificate; a Bluetooth
// session starts secure.
class CCompManageCommHandler final : public CCommunicationHandler {
 public:
  // Borrowed, all three: tlsContext is the TCP server's (null on Bluetooth); store holds the
  // records (null: account commands and pairing answer -2); handOff takes the account an unlock
  // releases.
  CCompManageCommHandler(Socket s, TransportMode mode, SSL_CTX* tlsContext, CredentialStore* store,
                         AccountHandOff* handOff);
  ~CCompManageCommHandler() override;

  void Handle() override;
  bool IsSecure() override;

  // Raises the connection to TLS trusting exactly the certificate pinned at certificatePath.
  // 0, or 1202 (cannot start), or 1203 (handshake failed).
  int StartTls(const WideString& certificatePath);

  // Builds and sends the pairing reply for a PairDevice result; 0 or 1006.
  int SendPairingReply(int result);

  // Runs one account command and replies; 0 (sent), 1006 (not sent), or 1001 (no reply).
  int ExecuteAccountCommand(const CommMessage& request);

 private:
  int ReplyErrorCode(int code);  // 0 when sent, 1006 otherwise
  void Finish();

  SSL* tls = nullptr;
  std::string sessionUuid;
  SSL_CTX* tlsContext;
  CredentialStore* store;
  AccountHandOff* handOff;
};

// Pins the phone's certificate under its uuid, or matches it against the pinned one.
int PairDevice(const CommMessage& request);

// The pinned-certificate path for the request's uuid; 0, 1001 or 1008.
int GetPairedCertificatePath(const CommMessage& request, WideString& path);

// The first byte of a field used as a command: present, length above 0, data, type Bytes or Char.
bool CommandByte(const CommMessage& message, const std::string& name, unsigned char& out);

}  // namespace tavrin
