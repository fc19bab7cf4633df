#pragma once
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "message_trace.h"
#include "openssl_objects.h"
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
  // IPv4 only. sourceAddress (host order) is the local address to connect from; any when 0.
  bool ConnectTcp(const std::string& host, std::uint16_t port, std::string& error, std::uint32_t sourceAddress = 0);
  // Finds the service record by its class in the radio folder and connects to its socket; the
  // PC's scan reply that opens the session is read into compName / compId.
  bool ConnectBluetooth(const std::string& radioFolder, const std::string& serviceClassId, std::string& error);
  // Connects to the Bluetooth stand-in's socket at path; the PC's scan reply is left unread.
  bool ConnectUnix(const std::string& path, std::string& error);

  // Sends one request, its fields in this order, and reads its reply.
  bool Request(const RequestFields& fields, std::string& error);
  bool Send(const RequestFields& fields, std::string& error);
  // Reads one message from the PC into the reply.
  bool Receive(std::string& error);
  // Sends bytes as they are (inside TLS once it is raised): a request in an exact form.
  bool SendBytes(const std::string& bytes, std::string& error);
  // The reply's errorCode; false when the reply has none.
  bool ReplyErrorCode(std::int32_t& code) const;
  std::string ReplyText(const std::string& name) const;
  bool ReplyHas(const std::string& name) const { return reply_.count(name) != 0; }
  std::size_t ReplyFieldCount() const { return reply_.size(); }

  // '2' then the TLS client handshake with the phone's key; the PC must present pinnedPc.
  bool RaiseTls(const PhoneIdentity& identity, X509* pinnedPc, const std::string& pinnedFingerprint,
                std::string& error);
  // The TLS client handshake alone, with context (the caller's, holding the phone's key and
  // certificate if any, kept beyond this connection), offering the saved session resume if any.
  bool StartTls(SSL_CTX* context, SSL_SESSION* resume, std::string& error);
  // The certificate the PC presented in the handshake; null before one.
  CertificatePtr PcCertificate() const;
  // The TLS session, to offer on a later connection; null before a handshake.
  OpenSslPtr<SSL_SESSION> Session() const;
  bool SessionReused() const;

  // Waits up to milliseconds for the PC to close the connection: true when a read gets the end of
  // the stream (or, under TLS, fails).
  bool PcClosesWithin(int milliseconds);
  // Moves the deadline: for a connection kept for many exchanges, or one that must end by a time
  // of the caller's.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  // The description (SSL_AD_...) of the fatal TLS alert the PC sent, or -1 when none came: the PC
  // refusing this phone's certificate sends unknown_ca, while a network fault ends the handshake
  // without one.
  int ReceivedAlert() const { return receivedAlert_; }
  // How many certificate authorities the PC's certificate request named (0 before a handshake).
  int AuthoritiesNamedByPc() const;

  bool IsBluetooth() const { return bluetooth_; }
  // True once the PC closed the connection (or reset it) where a reply was due.
  bool PcClosed() const { return closed_; }
  const std::string& CompName() const { return compName_; }
  const std::string& CompId() const { return compId_; }
  int Fd() const { return fd_; }

 private:
  class DeadlineStream;

  void Attach(int fd, TransportMode mode);
  // The failure of the last read or write, named: a time-out, the PC closing, or another error.
  std::string Failure(const char* what);
  int MillisecondsLeft() const;
  // Sets the socket's read or write wait to end at the deadline, unless it was set for this deadline
  // within kWaitReuse: reused, it ends that much late, and a message no longer costs a system call.
  enum class WaitFor { Read, Write, Both };
  bool WaitUntilDeadline(WaitFor which);
  struct SocketWait {
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point setAt;
    bool set = false;
  };

  const int timeoutSeconds_;
  std::chrono::steady_clock::time_point deadline_;
  const MessageTrace& trace_;
  int fd_ = -1;
  bool bluetooth_ = false;
  bool closed_ = false;
  int lastErrno_ = 0;
  int receivedAlert_ = -1;
  SocketWait readWait_;
  SocketWait writeWait_;
  CommChannel channel_;
  CommMessage reply_;
  OpenSslPtr<SSL_CTX> ownContext_;
  SSL* tls_ = nullptr;
  std::string compName_;
  std::string compId_;
};

// The bytes of a request as Send puts them on the wire, for a client that sends them its own way.
std::string EncodedRequest(const RequestFields& fields);

// "IPv6 is not supported by the PC's servers" when host is an IPv6 address; empty otherwise.
std::string Ipv6Refusal(const std::string& host);

}  // namespace tavrin::phone
