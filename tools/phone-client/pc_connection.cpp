#include "pc_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "transport/memory_stream.h"
#include "transport/message_codec.h"

namespace tavrin::phone {

namespace {

std::string FieldText(const CommMessage& message, const std::string& name) {
  const auto found = message.find(name);
  if (found == message.end() || !found->second.data || found->second.length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(found->second.data.get()),
                     static_cast<std::size_t>(found->second.length));
}

void SetSocketWait(int fd, int option, int milliseconds) {
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, option, &wait, sizeof wait);
}

// How late a socket wait set for the deadline may end: far below any time-out a person notices.
constexpr auto kWaitReuse = std::chrono::milliseconds(20);

constexpr const char* kPcForgotPhone = "the PC closed the connection: it may no longer know this phone; pair again";

// The slot of a connection's SSL object that holds where its fatal alert goes.
int AlertSlot() {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

void NoteFatalAlert(const SSL* ssl, int where, int value) {
  if ((where & SSL_CB_READ_ALERT) == 0 || (value >> 8) != SSL3_AL_FATAL) return;
  if (auto* alert = static_cast<int*>(SSL_get_ex_data(ssl, AlertSlot()))) *alert = value & 0xff;
}

// Why a handshake the PC ended failed, by the alert it sent.
std::string HandshakeRefusal(int alert) {
  if (alert == SSL_AD_UNKNOWN_CA) {
    return "the PC does not accept this phone's certificate under its uuid (TLS alert unknown_ca): it no longer "
           "knows this phone, holds another certificate for its uuid, or refuses its key; pair again";
  }
  if (alert >= 0) {
    return std::string("the PC refused the TLS handshake (TLS alert ") + SSL_alert_desc_string_long(alert) +
           "): a fault of this client, report it";
  }
  return "the PC closed the connection in the TLS handshake without an alert: a network fault, or the PC ended the "
         "connection; try again";
}

bool IsTimeOut(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT; }

// The connect of a non-blocking socket, waited for until the deadline: a PC whose listen queue is
// full drops the handshake, and a blocking connect would retry for half a minute.
bool ConnectBefore(int fd, const sockaddr* address, socklen_t length, int milliseconds, int& error) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  error = 0;
  if (::connect(fd, address, length) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      return false;
    }
    pollfd wait{fd, POLLOUT, 0};
    const int ready = ::poll(&wait, 1, milliseconds);
    if (ready <= 0) {
      error = ready == 0 ? ETIMEDOUT : errno;
      return false;
    }
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) return false;
  }
  ::fcntl(fd, F_SETFL, flags);
  return true;
}

// The wire fields of a request: the field count, then each field as a text.
std::vector<CommField> WireFields(const RequestFields& fields, std::size_t& size) {
  std::vector<CommField> wire;
  CommField count;
  count.SetInt(kFieldCountName, static_cast<std::int32_t>(fields.size() + 1));
  wire.push_back(count);
  size = 12 + count.name.size();
  for (const auto& [name, value] : fields) {
    CommField field;
    auto* buffer = new unsigned char[value.size() + 1];
    std::memcpy(buffer, value.data(), value.size());
    buffer[value.size()] = 0;
    // A text field: the value goes out without the stored zero byte.
    field.name = name;
    field.SetData(buffer, static_cast<std::int32_t>(value.size() + 1), CommFieldType::String);
    wire.push_back(std::move(field));
    size += 8 + name.size() + value.size();
  }
  return wire;
}

// The whole message in one buffer sized beforehand, so no copy of a password is left behind by a
// reallocation.
bool Assemble(const RequestFields& fields, MemoryStream& assembled) {
  std::size_t size = 0;
  const std::vector<CommField> wire = WireFields(fields, size);
  assembled.output.reserve(size);
  bool built = true;
  for (std::size_t i = 0; i < wire.size() && built; ++i) built = WriteField(assembled, wire[i], false, nullptr);
  return built;
}

std::string WithoutBrackets(const std::string& host) {
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  return bare.substr(0, bare.find('%'));
}

}  // namespace

std::string EncodedRequest(const RequestFields& fields) {
  MemoryStream assembled;
  if (!Assemble(fields, assembled)) return {};
  return std::move(assembled.output);
}

std::string Ipv6Refusal(const std::string& host) {
  in6_addr address{};
  if (::inet_pton(AF_INET6, WithoutBrackets(host).c_str(), &address) != 1) return {};
  return "IPv6 is not supported by the PC's servers: give the PC's IPv4 address or name (--host " + host + ")";
}

// The channel's reads and writes, each given only the time left before the deadline; it remembers
// why the last one failed.
class PcConnection::DeadlineStream final : public ByteStream {
 public:
  explicit DeadlineStream(PcConnection& connection) : connection_(connection) {}

  int ReadBytes(void* buffer, int n, SocketAddress* peer) override {
    if (!connection_.WaitUntilDeadline(WaitFor::Read)) return -1;
    errno = 0;
    const int got = connection_.channel_.ReadBytes(buffer, n, peer);
    if (got != n) Failed(got);
    return got;
  }

  int WriteBytes(const void* bytes, int n, bool last, const SocketAddress* peer) override {
    if (!connection_.WaitUntilDeadline(WaitFor::Write)) return -1;
    errno = 0;
    const int sent = connection_.channel_.WriteBytes(bytes, n, last, peer);
    if (sent != n) Failed(sent);
    return sent;
  }

 private:
  using WaitFor = PcConnection::WaitFor;

  void Failed(int result) {
    const int error = errno;
    ERR_clear_error();
    connection_.lastErrno_ = error;
    if (IsTimeOut(error) || connection_.MillisecondsLeft() <= 0) {
      connection_.lastErrno_ = ETIMEDOUT;
      return;
    }
    // The end of the stream, a reset, a broken pipe, or a TLS alert: the PC ended the session.
    if (result >= 0 || error == EPIPE || error == ECONNRESET || connection_.tls_ != nullptr) {
      connection_.closed_ = true;
    }
  }

  PcConnection& connection_;
};

PcConnection::PcConnection(int timeoutSeconds, const MessageTrace& trace)
    : timeoutSeconds_(timeoutSeconds),
      deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds)),
      trace_(trace) {}

PcConnection::~PcConnection() {
  channel_.SetTls(nullptr);
  if (tls_ != nullptr) {
    // A PC that is gone or silent is not waited for.
    SSL_set_quiet_shutdown(tls_, 1);
    SSL_free(tls_);
  }
  if (fd_ >= 0) ::close(fd_);
}

bool PcConnection::WaitUntilDeadline(WaitFor which) {
  const auto now = std::chrono::steady_clock::now();
  const int left = MillisecondsLeft();
  if (left <= 0) {
    lastErrno_ = ETIMEDOUT;
    return false;
  }
  const auto update = [&](SocketWait& wait, int option) {
    if (wait.set && wait.deadline == deadline_ && now - wait.setAt < kWaitReuse) return;
    SetSocketWait(fd_, option, left);
    wait = SocketWait{deadline_, now, true};
  };
  if (which != WaitFor::Write) update(readWait_, SO_RCVTIMEO);
  if (which != WaitFor::Read) update(writeWait_, SO_SNDTIMEO);
  return true;
}

int PcConnection::MillisecondsLeft() const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

std::string PcConnection::Failure(const char* what) {
  if (lastErrno_ == ETIMEDOUT || MillisecondsLeft() <= 0) {
    return "timed out " + std::string(what) + ": the PC did not answer within " + std::to_string(timeoutSeconds_) +
           " s (--timeout)";
  }
  if (closed_ && tls_ != nullptr) return kPcForgotPhone;
  if (closed_) return "the PC closed the connection without a reply " + std::string(what);
  return std::string("failed ") + what + ": " + std::strerror(lastErrno_);
}

void PcConnection::Attach(int fd, TransportMode mode) {
  fd_ = fd;
  readWait_ = writeWait_ = SocketWait{};
  channel_.SetSocket(static_cast<Socket>(fd));
  channel_.SetMode(mode);
}

bool PcConnection::ConnectTcp(const std::string& host, std::uint16_t port, std::string& error,
                              std::uint32_t sourceAddress) {
  if (std::string refusal = Ipv6Refusal(host); !refusal.empty()) {
    error = refusal;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    error = "cannot resolve " + host + " to an IPv4 address";
    return false;
  }
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  int connectError = errno;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(sourceAddress);
  if (fd >= 0 && sourceAddress != 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    connectError = errno;
    ::close(fd);
    ::freeaddrinfo(found);
    error = "cannot connect from the chosen source address: " + std::string(std::strerror(connectError));
    return false;
  }
  const bool connected =
      fd >= 0 && ConnectBefore(fd, found->ai_addr, found->ai_addrlen, MillisecondsLeft(), connectError);
  ::freeaddrinfo(found);
  const std::string where = host + ":" + std::to_string(port);
  if (!connected) {
    if (fd >= 0) ::close(fd);
    error = connectError == ETIMEDOUT ? "timed out connecting to " + where + ": no answer within " +
                                            std::to_string(timeoutSeconds_) + " s (--timeout)"
                                      : "cannot connect to " + where + ": " + std::strerror(connectError);
    return false;
  }
  Attach(fd, TransportMode::Tcp);
  trace_.Note("connected over TCP to " + where);
  return true;
}

bool PcConnection::ConnectBluetooth(const std::string& radioFolder, const std::string& serviceClassId,
                                    std::string& error) {
  namespace fs = std::filesystem;
  std::error_code listError;
  std::string socketName;
  for (const auto& entry : fs::directory_iterator(radioFolder, listError)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("service-", 0) != 0 || entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
    if (record.is_discarded() || !record.is_object()) continue;
    if (record.value("serviceClassId", "") == serviceClassId) {
      socketName = record.value("socket", "");
      break;
    }
  }
  if (listError) {
    error = "no Bluetooth radio at " + radioFolder + " (TAVRIN_BLUETOOTH_DIR)";
    return false;
  }
  if (socketName.empty() || socketName.find('/') != std::string::npos) {
    error = "no PC advertises the Tavrin service over Bluetooth";
    return false;
  }
  if (!ConnectUnix(radioFolder + "/" + socketName, error)) return false;
  trace_.Note("connected over Bluetooth to service " + serviceClassId + "; the PC speaks first");
  if (!Receive(error)) {
    error = Failure("waiting for the PC's scan reply");
    return false;
  }
  compName_ = FieldText(reply_, "compName");
  compId_ = FieldText(reply_, "compID");
  return true;
}

bool PcConnection::ConnectUnix(const std::string& path, std::string& error) {
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  if (path.size() >= sizeof to.sun_path) {
    error = "the radio folder's path is too long";
    return false;
  }
  std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  int connectError = errno;
  if (fd < 0 || !ConnectBefore(fd, reinterpret_cast<sockaddr*>(&to), sizeof to, MillisecondsLeft(), connectError)) {
    if (fd >= 0) ::close(fd);
    error = "cannot connect to the PC's Bluetooth service: " + std::string(std::strerror(connectError));
    return false;
  }
  bluetooth_ = true;
  Attach(fd, TransportMode::Bluetooth);
  return true;
}

bool PcConnection::Send(const RequestFields& fields, std::string& error) {
  if (trace_.On()) {
    WireMessage traced{{kFieldCountName, std::string("\0\0\0", 3) + static_cast<char>(fields.size() + 1)}};
    for (const auto& field : fields) traced.push_back(field);
    trace_.Message(tls_ != nullptr ? "phone -> PC (TLS)" : "phone -> PC", traced);
    for (auto& field : traced) OPENSSL_cleanse(field.second.data(), field.second.size());
  }
  // One write for the whole message.
  MemoryStream assembled;
  const bool built = Assemble(fields, assembled);
  DeadlineStream stream(*this);
  const int length = static_cast<int>(assembled.output.size());
  const bool sent = built && stream.WriteBytes(assembled.output.data(), length, true, nullptr) == length;
  OPENSSL_cleanse(assembled.output.data(), assembled.output.size());
  if (!sent) error = Failure("sending the request");
  return sent;
}

bool PcConnection::Receive(std::string& error) {
  DeadlineStream stream(*this);
  std::size_t budget = kMaxReceivedMessageBytes;
  CommMessage message;
  WireMessage traced;
  const CommField count = ReadField(stream, &budget);
  std::int32_t announced = 0;
  bool complete = count.name == kFieldCountName && count.GetInt(announced);
  if (complete) {
    message[count.name] = count;
    traced.emplace_back(count.name, FieldText(message, count.name));
  }
  for (std::int64_t i = 1; complete && i < std::int64_t{announced}; ++i) {
    CommField field = ReadField(stream, &budget);
    complete = field.name != kCommunicationErrorName;
    if (!complete) break;
    const std::string name = field.name;
    message[name] = std::move(field);
    traced.emplace_back(name, FieldText(message, name));
  }
  if (!complete) {
    if (lastErrno_ == 0 && !closed_) {
      error = "the PC's reply is malformed";
    } else {
      error = Failure("waiting for the PC's reply");
    }
    return false;
  }
  trace_.Message(tls_ != nullptr ? "PC -> phone (TLS)" : "PC -> phone", traced);
  reply_ = std::move(message);
  return true;
}

bool PcConnection::SendBytes(const std::string& bytes, std::string& error) {
  DeadlineStream stream(*this);
  const int length = static_cast<int>(bytes.size());
  if (stream.WriteBytes(bytes.data(), length, true, nullptr) == length) return true;
  error = Failure("sending");
  return false;
}

bool PcConnection::Request(const RequestFields& fields, std::string& error) {
  return Send(fields, error) && Receive(error);
}

bool PcConnection::ReplyErrorCode(std::int32_t& code) const {
  const auto found = reply_.find("errorCode");
  return found != reply_.end() && found->second.GetInt(code);
}

std::string PcConnection::ReplyText(const std::string& name) const { return FieldText(reply_, name); }

bool PcConnection::RaiseTls(const PhoneIdentity& identity, X509* pinnedPc, const std::string& pinnedFingerprint,
                            std::string& error) {
  if (!Send({{"command", "2"}, {"uuid", identity.Uuid()}}, error)) return false;
  // The TLS context is made while the PC answers the clear request.
  ownContext_.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* context = ownContext_.get();
  // The PC's servers speak TLS 1.2 alone: a hello offering 1.3 as well would carry a key share made
  // for every connection and never used.
  const bool contextReady = context != nullptr && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                            SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) == 1 &&
                            SSL_CTX_use_certificate(context, identity.Certificate()) == 1 &&
                            SSL_CTX_use_PrivateKey(context, identity.Key()) == 1;
  if (!Receive(error)) return false;
  std::int32_t code = -1;
  if (!ReplyErrorCode(code) || code != 0) {
    error = "the PC refused to start TLS (errorCode " + std::to_string(code) + ")";
    return false;
  }
  if (!contextReady) {
    error = "cannot set up TLS";
    return false;
  }
  if (!StartTls(context, nullptr, error)) return false;
  // The PC is trusted by the certificate pinned at pairing, nothing else.
  X509* presented = SSL_get1_peer_certificate(tls_);
  const bool pinned = presented != nullptr && X509_cmp(presented, pinnedPc) == 0;
  std::string offered = presented != nullptr ? identity.FingerprintOf(presented) : "none";
  X509_free(presented);
  trace_.Note(std::string("TLS upgrade: ") + SSL_get_version(tls_) + ", " + SSL_get_cipher_name(tls_) +
              "; the PC's certificate " + offered +
              (pinned ? " (the one pinned at pairing)" : " (NOT the pinned one)"));
  if (!pinned) {
    error = "the PC presented a certificate other than the one pinned at pairing: pinned " + pinnedFingerprint +
            ", offered " + offered +
            "; nothing is sent. Someone may be posing as the PC; if its certificate was renewed on purpose, accept "
            "the new one with `tavrin-phone pair --replace`";
    return false;
  }
  return true;
}

bool PcConnection::StartTls(SSL_CTX* context, SSL_SESSION* resume, std::string& error) {
  tls_ = SSL_new(context);
  if (tls_ == nullptr) {
    error = "cannot set up TLS";
    return false;
  }
  SSL_set_fd(tls_, fd_);
  receivedAlert_ = -1;
  SSL_set_ex_data(tls_, AlertSlot(), &receivedAlert_);
  SSL_set_info_callback(tls_, NoteFatalAlert);
  if (resume != nullptr) SSL_set_session(tls_, resume);
  if (!WaitUntilDeadline(WaitFor::Both)) {
    error = Failure("in the TLS handshake");
    return false;
  }
  errno = 0;
  if (SSL_connect(tls_) != 1) {
    lastErrno_ = errno;
    ERR_clear_error();
    trace_.Note("TLS upgrade failed");
    if (IsTimeOut(lastErrno_) || MillisecondsLeft() <= 0) {
      lastErrno_ = ETIMEDOUT;
      error = Failure("in the TLS handshake");
    } else {
      closed_ = true;
      error = HandshakeRefusal(receivedAlert_);
    }
    return false;
  }
  channel_.SetTls(tls_);
  channel_.SetMode(TransportMode::Tls);
  return true;
}

int PcConnection::AuthoritiesNamedByPc() const {
  const STACK_OF(X509_NAME)* named = tls_ != nullptr ? SSL_get_client_CA_list(tls_) : nullptr;
  return named != nullptr ? sk_X509_NAME_num(named) : 0;
}

CertificatePtr PcConnection::PcCertificate() const {
  return CertificatePtr(tls_ != nullptr ? SSL_get1_peer_certificate(tls_) : nullptr);
}

OpenSslPtr<SSL_SESSION> PcConnection::Session() const {
  return OpenSslPtr<SSL_SESSION>(tls_ != nullptr ? SSL_get1_session(tls_) : nullptr);
}

bool PcConnection::SessionReused() const { return tls_ != nullptr && SSL_session_reused(tls_) == 1; }

bool PcConnection::PcClosesWithin(int milliseconds) {
  SetSocketWait(fd_, SO_RCVTIMEO, milliseconds);
  readWait_ = SocketWait{};
  char byte;
  if (tls_ != nullptr) return SSL_read(tls_, &byte, 1) <= 0;
  return ::recv(fd_, &byte, 1, 0) == 0;
}

}  // namespace tavrin::phone
