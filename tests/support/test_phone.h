#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_tls.h"
#include "transport/communication_handler.h"

namespace tavrin::testing {

// A phone's side of one connection, built on the module's own message code: connect, send
// requests, read replies, raise TLS with its own certificate.
class TestPhone {
 public:
  ~TestPhone() { Close(); }

  // Connects to 127.0.0.1:port, retrying briefly while the server thread comes up.
  bool ConnectTcp(std::uint16_t port = 4009) {
    ::signal(SIGPIPE, SIG_IGN);  // a server that closed must fail a write, not end the test
    for (int attempt = 0; attempt < 200; ++attempt) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return Ready(TransportMode::Tcp);
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool ConnectUnix(const std::string& path) {
    ::signal(SIGPIPE, SIG_IGN);
    for (int attempt = 0; attempt < 200; ++attempt) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un to{};
      to.sun_family = AF_UNIX;
      std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return Ready(TransportMode::Bluetooth);
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends a request of text fields (values as raw bytes).
  bool Send(const std::vector<std::pair<std::string, std::string>>& fields) {
    if (!handler_) return false;
    handler_->ClearOutgoing();
    for (const auto& field : fields) {
      auto* buffer = new unsigned char[field.second.size() + 1];
      std::memcpy(buffer, field.second.data(), field.second.size());
      handler_->AddField(buffer, static_cast<std::int32_t>(field.second.size()), CommFieldType::Bytes, field.first);
    }
    return handler_->SendMessage(nullptr);
  }

  // Sends bytes as they are, inside TLS once it is raised: a request in an exact field order.
  bool SendRaw(const std::string& bytes) {
    if (tls_)
      return SSL_write(tls_.get(), bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads one reply; false when the connection failed or closed.
  bool Receive() { return handler_ && handler_->ReceiveMessage(nullptr) == ReceiveCode::Ok; }

  // The errorCode of the last reply, or a sentinel when there is none.
  std::int32_t ErrorCode() const {
    if (!handler_) return -999999;
    const auto found = handler_->Incoming().find("errorCode");
    std::int32_t code = -999999;
    if (found == handler_->Incoming().end() || !found->second.GetInt(code)) return -999999;
    return code;
  }

  std::string Field(const std::string& name) const {
    if (!handler_) return {};
    const auto found = handler_->Incoming().find(name);
    if (found == handler_->Incoming().end() || !found->second.data) return {};
    return std::string(reinterpret_cast<const char*>(found->second.data.get()),
                       static_cast<std::size_t>(found->second.length));
  }
  std::size_t FieldCount() const { return handler_ ? handler_->Incoming().size() : 0; }
  bool Has(const std::string& name) const { return handler_ && handler_->Incoming().count(name) != 0; }

  // Sends a request and waits for its reply; the reply's errorCode.
  std::int32_t Ask(const std::vector<std::pair<std::string, std::string>>& fields) {
    if (!Send(fields) || !Receive()) return -999999;
    return ErrorCode();
  }

  // True when the server closed the connection (a read gets end of stream).
  bool ServerClosed() {
    timeval wait{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    if (tls_) return SSL_read(tls_.get(), &byte, 1) <= 0;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

  // The client side of the handshake with the phone's own key and certificate (none for nullptr).
  // A phone app keeps one TLS context and offers the session it saved on the next connection:
  // `shared` is that context (null: a context of this connection's own) and `resume` the session.
  bool StartTls(const TestIdentity* identity, const X509* expectedServer = nullptr, SSL_SESSION* resume = nullptr,
                SSL_CTX* shared = nullptr) {
    if (shared == nullptr) {
      context_.reset(SSL_CTX_new(TLS_client_method()));
      if (identity != nullptr) {
        SSL_CTX_use_certificate(context_.get(), identity->certificate.get());
        SSL_CTX_use_PrivateKey(context_.get(), identity->key.get());
      }
    }
    tls_.reset(SSL_new(shared != nullptr ? shared : context_.get()));
    SSL_set_fd(tls_.get(), fd_);
    if (resume != nullptr) SSL_set_session(tls_.get(), resume);
    if (SSL_connect(tls_.get()) != 1) return false;
    if (expectedServer != nullptr) {
      X509* presented = SSL_get1_peer_certificate(tls_.get());
      const bool same = presented != nullptr && X509_cmp(presented, expectedServer) == 0;
      X509_free(presented);
      if (!same) return false;
    }
    handler_->UseTls(tls_.get());
    return true;
  }

  // The session of the raised connection, to offer on a later one.
  SslPtr<SSL_SESSION> Session() const { return SslPtr<SSL_SESSION>(tls_ ? SSL_get1_session(tls_.get()) : nullptr); }
  bool SessionReused() const { return tls_ && SSL_session_reused(tls_.get()) == 1; }

  void Close() {
    if (handler_) handler_->UseTls(nullptr);
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd() const { return fd_; }

 private:
  bool Ready(TransportMode mode) {
    handler_ = std::make_unique<CCommunicationHandler>(static_cast<Socket>(fd_), mode);
    timeval wait{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return true;
  }

  int fd_ = -1;
  std::unique_ptr<CCommunicationHandler> handler_;
  SslPtr<SSL_CTX> context_;
  SslPtr<SSL> tls_;
};

}  // namespace tavrin::testing
