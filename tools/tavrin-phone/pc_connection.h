#pragma once
#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "phone_identity.h"
#include "transport/communication_handler.h"

namespace tavrin::phone {

using RequestFields = std::vector<std::pair<std::string, std::string>>;

// One connection from the phone to a PC, over TCP (raised to TLS) or the Bluetooth stand-in.
class PcConnection {
 public:
  PcConnection() = default;
  PcConnection(const PcConnection&) = delete;
  PcConnection& operator=(const PcConnection&) = delete;
  ~PcConnection();

  bool ConnectTcp(const std::string& host, std::uint16_t port, int timeoutSeconds, std::string& error);
  // Finds the service record by its class in the radio folder and connects to its socket; the
  // PC's scan reply that opens the session is read into compName / compId.
  bool ConnectBluetooth(const std::string& radioFolder, const std::string& serviceClassId, int timeoutSeconds,
                        std::string& error);

  // Sends one request and reads its reply; false when either fails (the PC closed the connection).
  bool Request(const RequestFields& fields, std::string& error);
  // The reply's errorCode; false when the reply has none.
  bool ReplyErrorCode(std::int32_t& code) const;
  std::string ReplyText(const std::string& name) const;

  // '2' then the TLS client handshake with the phone's key; the PC must present pinnedPc.
  bool RaiseTls(const PhoneIdentity& identity, const std::string& uuid, X509* pinnedPc, std::string& error);

  bool IsBluetooth() const { return bluetooth_; }
  const std::string& CompName() const { return compName_; }
  const std::string& CompId() const { return compId_; }

 private:
  bool Attach(int fd, TransportMode mode, int timeoutSeconds);

  int fd_ = -1;
  bool bluetooth_ = false;
  std::unique_ptr<CCommunicationHandler> handler_;
  SSL_CTX* context_ = nullptr;
  SSL* tls_ = nullptr;
  std::string compName_;
  std::string compId_;
};

}  // namespace tavrin::phone
