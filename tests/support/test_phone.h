#pragma once
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "phone-client/pc_connection.h"
#include "support/test_tls.h"

namespace tavrin::testing {

// A phone's side of one connection to the module's servers on loopback, spoken by the phone
// client: connect, send requests, read replies, raise TLS with its own certificate. Every step has
// ten seconds.
class TestPhone {
 public:
  // The errorCode of a failed exchange or of a reply without one.
  static constexpr std::int32_t kNoReply = -999999;

  // Connects to 127.0.0.1:port, from the loopback address source (host order; any when 0),
  // retrying briefly while the server thread comes up.
  bool ConnectTcp(std::uint16_t port = 4009, std::uint32_t source = 0) {
    return ConnectWithRetry(
        [&](phone::PcConnection& c, std::string& e) { return c.ConnectTcp("127.0.0.1", port, e, source); });
  }

  bool ConnectUnix(const std::string& path) {
    return ConnectWithRetry([&](phone::PcConnection& c, std::string& e) { return c.ConnectUnix(path, e); });
  }

  // Sends a request of text fields (values as raw bytes).
  bool Send(const std::vector<std::pair<std::string, std::string>>& fields) {
    return Step([&](std::string& error) { return connection_->Send(fields, error); });
  }

  // Sends bytes as they are, inside TLS once it is raised: a request in an exact field order.
  bool SendRaw(const std::string& bytes) {
    return Step([&](std::string& error) { return connection_->SendBytes(bytes, error); });
  }

  // Reads one reply; false when the connection failed or closed.
  bool Receive() {
    return Step([&](std::string& error) { return connection_->Receive(error); });
  }

  // The errorCode of the last reply, or kNoReply when there is none.
  std::int32_t ErrorCode() const {
    std::int32_t code = kNoReply;
    return connection_ && connection_->ReplyErrorCode(code) ? code : kNoReply;
  }

  std::string Field(const std::string& name) const { return connection_ ? connection_->ReplyText(name) : ""; }
  std::size_t FieldCount() const { return connection_ ? connection_->ReplyFieldCount() : 0; }
  bool Has(const std::string& name) const { return connection_ && connection_->ReplyHas(name); }

  // Sends a request and waits for its reply; the reply's errorCode.
  std::int32_t Ask(const std::vector<std::pair<std::string, std::string>>& fields) {
    if (!Send(fields) || !Receive()) return kNoReply;
    return ErrorCode();
  }

  // True when the server closed the connection (a read gets end of stream).
  bool ServerClosed() { return connection_ && connection_->PcClosesWithin(5000); }

  // The client side of the handshake with the phone's own key and certificate (none for nullptr).
  // A phone app keeps one TLS context and offers the session it saved on the next connection:
  // `shared` is that context (null: a context of this connection's own) and `resume` the session.
  bool StartTls(const TestIdentity* identity, const X509* expectedServer = nullptr, SSL_SESSION* resume = nullptr,
                SSL_CTX* shared = nullptr) {
    if (shared == nullptr) {
      context_ =
          identity != nullptr ? phone::ClientContext(*identity) : SslPtr<SSL_CTX>(SSL_CTX_new(TLS_client_method()));
    }
    if (!Step([&](std::string& error) {
          return connection_->StartTls(shared != nullptr ? shared : context_.get(), resume, error);
        }))
      return false;
    if (expectedServer == nullptr) return true;
    const phone::CertificatePtr presented = connection_->PcCertificate();
    return presented != nullptr && X509_cmp(presented.get(), expectedServer) == 0;
  }

  // The session of the raised connection, to offer on a later one.
  SslPtr<SSL_SESSION> Session() const { return connection_ ? connection_->Session() : nullptr; }
  bool SessionReused() const { return connection_ && connection_->SessionReused(); }

  void Close() { connection_.reset(); }

  int fd() const { return connection_ ? connection_->Fd() : -1; }
  // The fatal TLS alert the PC sent in the handshake (SSL_AD_...), or -1.
  int ReceivedAlert() const { return connection_ ? connection_->ReceivedAlert() : -1; }
  int AuthoritiesNamedByPc() const { return connection_ ? connection_->AuthoritiesNamedByPc() : 0; }

 private:
  template <typename Connect>
  bool ConnectWithRetry(Connect connect) {
    ::signal(SIGPIPE, SIG_IGN);  // a server that closed must fail a write, not end the test
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto connection = std::make_unique<phone::PcConnection>(kStepSeconds, trace_);
      std::string error;
      if (connect(*connection, error)) {
        connection_ = std::move(connection);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  template <typename Run>
  bool Step(Run run) {
    if (!connection_) return false;
    connection_->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(kStepSeconds));
    std::string error;
    return run(error);
  }

  static constexpr int kStepSeconds = 10;
  const phone::MessageTrace trace_;
  SslPtr<SSL_CTX> context_;
  std::unique_ptr<phone::PcConnection> connection_;
};

}  // namespace tavrin::testing
