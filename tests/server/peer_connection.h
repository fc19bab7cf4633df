#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_tls.h"
#include "transport/communication_handler.h"

namespace tavrin::testing {

// A connection to the server from a chosen loopback address (all of 127/8 is loopback on Linux),
// for tests of what the server allows one peer address.
class PeerConnection {
 public:
  // Connects from 127.0.0.<host>; Connected() says whether it did.
  explicit PeerConnection(int host) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) + static_cast<std::uint32_t>(host));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4009);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Retried briefly while the server thread comes up.
    for (int attempt = 0; attempt < 200 && fd_ < 0; ++attempt) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      timeval wait{10, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd_);
        fd_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (fd_ < 0) return;
    handler_ = std::make_unique<CCommunicationHandler>(static_cast<Socket>(fd_), TransportMode::Tcp);
  }
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;
  ~PeerConnection() {
    if (handler_) handler_->UseTls(nullptr);
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  bool Connected() const { return fd_ >= 0; }

  // The phone's side of the handshake with its own certificate and key.
  bool StartTls(const TestIdentity& identity) {
    if (!handler_) return false;
    context_.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_use_certificate(context_.get(), identity.certificate.get());
    SSL_CTX_use_PrivateKey(context_.get(), identity.key.get());
    tls_.reset(SSL_new(context_.get()));
    SSL_set_fd(tls_.get(), fd_);
    if (SSL_connect(tls_.get()) != 1) return false;
    handler_->UseTls(tls_.get());
    return true;
  }
  int fd() const { return fd_; }

  // Sends a request of text fields and reads the reply; its errorCode, or -999999.
  std::int32_t Ask(const std::vector<std::pair<std::string, std::string>>& fields) {
    if (!handler_) return -999999;
    handler_->ClearOutgoing();
    for (const auto& [name, value] : fields) handler_->AddStringField(name, value);
    std::int32_t code = -999999;
    if (!handler_->SendMessage(nullptr) || handler_->ReceiveMessage(nullptr) != ReceiveCode::Ok) return code;
    const auto found = handler_->Incoming().find("errorCode");
    if (found == handler_->Incoming().end() || !found->second.GetInt(code)) return -999999;
    return code;
  }

 private:
  int fd_ = -1;
  std::unique_ptr<CCommunicationHandler> handler_;
  SslPtr<SSL_CTX> context_;
  SslPtr<SSL> tls_;
};

// Whether the server closes fd within the wait; bytes it sends before (replies) are read and
// dropped.
inline bool ClosedWithin(int fd, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char bytes[512];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
}

}  // namespace tavrin::testing
