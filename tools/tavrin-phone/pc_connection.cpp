#include "pc_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace tavrin::phone {

namespace {

std::string FieldText(const CommMessage& message, const std::string& name) {
  const auto found = message.find(name);
  if (found == message.end() || !found->second.data || found->second.length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(found->second.data.get()),
                     static_cast<std::size_t>(found->second.length));
}

}  // namespace

PcConnection::~PcConnection() {
  if (handler_) handler_->channel.SetTls(nullptr);
  if (tls_ != nullptr) {
    SSL_shutdown(tls_);
    SSL_free(tls_);
  }
  if (context_ != nullptr) SSL_CTX_free(context_);
  if (fd_ >= 0) ::close(fd_);
}

bool PcConnection::Attach(int fd, TransportMode mode, int timeoutSeconds) {
  fd_ = fd;
  timeval wait{timeoutSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  handler_ = std::make_unique<CCommunicationHandler>(static_cast<Socket>(fd));
  handler_->channel.SetSocket(static_cast<Socket>(fd));
  handler_->channel.SetMode(mode);
  return true;
}

bool PcConnection::ConnectTcp(const std::string& host, std::uint16_t port, int timeoutSeconds, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    error = "cannot resolve " + host;
    return false;
  }
  const int fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  const bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  if (!connected) {
    if (fd >= 0) ::close(fd);
    error = "cannot connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  return Attach(fd, TransportMode::Tcp, timeoutSeconds);
}

bool PcConnection::ConnectBluetooth(const std::string& radioFolder, const std::string& serviceClassId,
                                    int timeoutSeconds, std::string& error) {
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
    error = "no Bluetooth radio at " + radioFolder;
    return false;
  }
  if (socketName.empty() || socketName.find('/') != std::string::npos) {
    error = "no PC advertises the Tavrin service over Bluetooth";
    return false;
  }
  const std::string path = radioFolder + "/" + socketName;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  if (path.size() >= sizeof to.sun_path) {
    error = "the radio folder's path is too long";
    return false;
  }
  std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) ::close(fd);
    error = "cannot connect to the PC's Bluetooth service";
    return false;
  }
  bluetooth_ = true;
  Attach(fd, TransportMode::Bluetooth, timeoutSeconds);
  if (handler_->ReceiveMessage(nullptr) != 0) {
    error = "the PC sent no scan reply";
    return false;
  }
  compName_ = FieldText(handler_->incoming, "compName");
  compId_ = FieldText(handler_->incoming, "compID");
  return true;
}

bool PcConnection::Request(const RequestFields& fields, std::string& error) {
  handler_->ClearOutgoing();
  for (const auto& field : fields) {
    auto* buffer = new unsigned char[field.second.size() + 1];
    std::memcpy(buffer, field.second.data(), field.second.size());
    buffer[field.second.size()] = 0;
    // Sent as text fields: the value goes out without the stored zero byte.
    handler_->AddField(buffer, static_cast<std::int32_t>(field.second.size() + 1), CommFieldType::String, field.first);
  }
  if (!handler_->SendMessage(nullptr)) {
    error = "the request could not be sent";
    return false;
  }
  if (handler_->ReceiveMessage(nullptr) != 0) {
    error = "the PC closed the connection without a reply";
    return false;
  }
  return true;
}

bool PcConnection::ReplyErrorCode(std::int32_t& code) const {
  const auto found = handler_->incoming.find("errorCode");
  return found != handler_->incoming.end() && found->second.GetInt(code);
}

std::string PcConnection::ReplyText(const std::string& name) const { return FieldText(handler_->incoming, name); }

bool PcConnection::RaiseTls(const PhoneIdentity& identity, const std::string& uuid, X509* pinnedPc,
                            std::string& error) {
  if (pinnedPc == nullptr) {
    error = "this phone is not paired with that PC: run pair first";
    return false;
  }
  if (!Request({{"command", "2"}, {"uuid", uuid}}, error)) return false;
  std::int32_t code = -1;
  if (!ReplyErrorCode(code) || code != 0) {
    error = "the PC refused to start TLS (errorCode " + std::to_string(code) + ")";
    return false;
  }
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr || SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(context_, identity.Certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(context_, identity.Key()) != 1) {
    error = "cannot set up TLS";
    return false;
  }
  tls_ = SSL_new(context_);
  SSL_set_fd(tls_, fd_);
  if (SSL_connect(tls_) != 1) {
    error = "the TLS handshake failed: the PC does not trust this phone's certificate";
    return false;
  }
  // The PC is trusted by the certificate pinned at pairing, nothing else.
  X509* presented = SSL_get1_peer_certificate(tls_);
  const bool pinned = presented != nullptr && X509_cmp(presented, pinnedPc) == 0;
  X509_free(presented);
  if (!pinned) {
    error = "the PC presented a certificate other than the one pinned at pairing";
    return false;
  }
  handler_->channel.SetTls(tls_);
  handler_->channel.SetMode(TransportMode::Tls);
  return true;
}

}  // namespace tavrin::phone
