#pragma once
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "message_trace.h"
#include "phone_identity.h"
#include "transport/comm_channel.h"
#include "transport/comm_field.h"

namespace tavrin::phone {

using RequestFields = std::vector<std::pair<std::string, std::string>>;

// One connection from the phone to a PC, over TCP (raised to TLS) or the Bluetooth stand-in. The
// whole exchange (connect, TLS handshake, every read and write) ends by one deadline, set from
// --timeout when the connection is made.
class PcConnection {
 public:
  PcConnection(int timeoutSeconds, const MessageTrace& trace);
  PcConnection(const PcConnection&) = delete;
  PcConnection& operator=(const PcConnection&) = delete;
  ~PcConnection();

  // host is a name or an IPv4 address; an IPv6 address is refused, as the PC's servers listen on
  // IPv4 only.
  bool ConnectTcp(const std::string& host, std::uint16_t port, std::string& error);
  // Finds the service record by its class in the radio folder and connects to its socket; the
  // PC's scan reply that opens the session is read into compName / compId.
  bool ConnectBluetooth(const std::string& radioFolder, const std::string& serviceClassId, std::string& error);

  // Sends one request, its fields in this order, and reads its reply.
  bool Request(const RequestFields& fields, std::string& error);
  // The reply's errorCode; false when the reply has none.
  bool ReplyErrorCode(std::int32_t& code) const;
  std::string ReplyText(const std::string& name) const;

  // '2' then the TLS client handshake with the phone's key; the PC must present pinnedPc.
  bool RaiseTls(const PhoneIdentity& identity, X509* pinnedPc, const std::string& pinnedFingerprint,
                std::string& error);

  bool IsBluetooth() const { return bluetooth_; }
  // True once the PC closed the connection (or reset it) where a reply was due.
  bool PcClosed() const { return closed_; }
  const std::string& CompName() const { return compName_; }
  const std::string& CompId() const { return compId_; }

 private:
  class DeadlineStream;

  void Attach(int fd, TransportMode mode);
  bool Send(const RequestFields& fields, std::string& error);
  bool Receive(std::string& error);
  // The failure of the last read or write, named: a time-out, the PC closing, or another error.
  std::string Failure(const char* what);
  int MillisecondsLeft() const;

  const int timeoutSeconds_;
  const std::chrono::steady_clock::time_point deadline_;
  const MessageTrace& trace_;
  int fd_ = -1;
  bool bluetooth_ = false;
  bool closed_ = false;
  int lastErrno_ = 0;
  CommChannel channel_;
  CommMessage reply_;
  SSL_CTX* context_ = nullptr;
  SSL* tls_ = nullptr;
  std::string compName_;
  std::string compId_;
};

// "IPv6 is not supported by the PC's servers" when host is an IPv6 address; empty otherwise.
std::string Ipv6Refusal(const std::string& host);

}  // namespace tavrin::phone
